/*
 * Runs the model-load diagnostic. A worker thread calls the classifier factory and reports its
 * start, percentage progress, and then the loaded id or the error as unbuffered standard-error
 * lines. Meanwhile the calling thread waits on a semaphore, and the exit status says whether the
 * factory returned without throwing.
 */
#include "ui/entry/model_load_test.h"

#include "model/errors.h"

#include <semaphore>
#include <thread>
#include <unistd.h>

namespace tavik {

void writeModelTestLine(const QString& text)
{
    const QByteArray bytes = (QStringLiteral("[mlx-test] ") + text + QLatin1Char('\n')).toUtf8();
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        // A short write advances the pointer and writes the rest. `EINTR` retries, and any other
        // error drops the remainder of the line.
        const ssize_t n = ::write(STDERR_FILENO, data, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += n;
        left -= n;
    }
}

int runModelLoadTest(const QString& modelID, const ClassifierFactory& factory)
{
    writeModelTestLine(QStringLiteral("modelID=") + modelID);
    std::binary_semaphore done(0);
    bool loaded = false;
    // The load and its progress lines never need the GUI thread, which blocks below.
    std::thread loader([&] {
        writeModelTestLine(QStringLiteral("starting load"));
        try {
            std::shared_ptr<Classifier> classifier = factory(
                modelID,
                [](double fraction) { writeModelTestLine(QStringLiteral("progress=%1%").arg(qint64(fraction * 100))); },
                std::stop_token {});
            // A null classifier still counts as loaded, and the requested id is printed.
            writeModelTestLine(QStringLiteral("loaded ") + (classifier ? classifier->modelID() : modelID));
            loaded = true;
        } catch (const std::exception& e) {
            writeModelTestLine(QStringLiteral("ERROR: ") + errorText(e));
        } catch (...) {
            writeModelTestLine(QStringLiteral("ERROR: unknown error"));
        }
        done.release();
    });
    done.acquire();
    // `loaded` is read only after the join, so the worker's write is complete before the status is
    // chosen.
    loader.join();
    return loaded ? 0 : 1;
}

} // namespace tavik
