#pragma once

// A store holding a small library for the plan builder and the applier: files with real
// content, predictions and review actions at chosen times.

#include "store/store_helpers.h"
#include "support/test_images.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

namespace tavik::test {

struct PlanStore : StoreFixture {
    qint64 run = addRun();

    struct Guess {
        QString category = QStringLiteral("photo");
        QString caption;
        std::optional<QString> date = QStringLiteral("2021");
        double confidence = 0.9;
        int orientation = 0;
        QString createdAt = QStringLiteral("2026-05-01T00:00:00Z");
        QString ocr;
    };

    // Records a file at `path` (which need not exist) with the content hash of `content`.
    qint64 recordFile(const QString& path, const QByteArray& content, const QString& ext = QStringLiteral("jpg"))
    {
        const QString sha = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
        return await(db->upsertFile(sha, path, content.size(), 1, ext, std::nullopt,
                                    QStringLiteral("2026-05-01T00:00:00Z"), std::nullopt));
    }

    // Writes `content` at `path` and records it.
    qint64 addSource(const QString& path, const QByteArray& content, const QString& ext = QStringLiteral("jpg"))
    {
        QDir().mkpath(path.left(path.lastIndexOf(u'/')));
        writeBytes(path, content);
        return recordFile(path, content, ext);
    }

    void predict(qint64 file, const Guess& g)
    {
        exec(QStringLiteral("INSERT INTO predictions(file_id, run_id, category, sublabel, caption, date_guess, "
                            "ocr_text, confidence, orientation, model_id, created_at, status) "
                            "VALUES (?,?,?,'sub',?,?,?,?,?,'real',?,'ok')"),
             {file, run, g.category, g.caption, g.date, g.ocr, g.confidence, g.orientation, g.createdAt});
    }

    void review(qint64 file, const QString& action, std::optional<QString> category = std::nullopt,
                const QString& createdAt = QStringLiteral("2026-05-02T00:00:00Z"))
    {
        exec(QStringLiteral("INSERT INTO review_actions(file_id, action, category, actor, created_at) "
                            "VALUES (?,?,?,'app',?)"),
             {file, action, category, createdAt});
    }
};

inline QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace tavik::test
