// The files of the window walk (xvfb_walk.sh), as a person's folder would hold them, and
// the check of what the walk's apply left in the output folder.
//
//   walk_files make <folder>
//   walk_files model <hub cache folder> <model id>
//   walk_files check <folder> <output folder> <skipped file id>
//
// `model` lays the repository's tiny random qwen3_vl checkpoint into a model hub cache
// under the given id, as a finished download leaves it, with a byte-level tokenizer.
//
// `check` fails (status 1, with the reason on stderr) unless the output folder holds
// exactly one copy and one sidecar for every file of the library but the skipped one,
// each copy equal to its source or, where the source needed turning, its upright form.
#include "support/test_images.h"
#include "support/tiny_tokenizer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vips/vips.h>

using namespace tavik::test;

namespace {

QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return f.readAll();
}

QString sha256Of(const QString& path)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytesOf(path), QCryptographicHash::Sha256).toHex());
}

void make(const QString& folder)
{
    QDir().mkpath(folder);
    // Camera pictures: two held sideways and upside down by their EXIF orientation only,
    // one upright, and a second copy of that one under another name.
    writeImage(folder + "/IMG_0001.jpg", { .width = 64, .height = 40, .orientation = 6 });
    writeImage(folder + "/IMG_0002.jpg", { .width = 48, .height = 32, .orientation = 3 });
    writeImage(folder + "/IMG_0003.jpg", { .width = 40, .height = 30, .orientation = 1, .noise = true });
    QFile::copy(folder + "/IMG_0003.jpg", folder + "/IMG_0003 copy.jpg");
    // A scanned print in a folder of its own: the front, its enhanced front and its back.
    // A chooser that took the first sub-folder for the one shown would scan only these.
    QDir().mkpath(folder + "/Scans");
    writeImage(folder + "/Scans/Scan_0001.jpg", { .width = 50, .height = 36, .noise = true });
    writeImage(folder + "/Scans/Scan_0001_a.jpg", { .width = 50, .height = 36, .noise = true });
    writeImage(folder + "/Scans/Scan_0001_b.jpg", { .width = 50, .height = 36, .noise = true });
    writePdf(folder + "/letter.pdf", 595, 842);
}

void writeModel(const QString& cache, const QString& id)
{
    const QString repo = cache + "/models--" + QString(id).replace('/', "--");
    const QString commit = QStringLiteral("0a1b2c3d4e5f60718293a4b5c6d7e8f901234567");
    const QString snapshot = repo + "/snapshots/" + commit;
    if (!QDir().mkpath(snapshot) || !QDir().mkpath(repo + "/refs"))
        throw std::runtime_error("cannot make " + snapshot.toStdString());
    const QString source = QStringLiteral(TAVIK_FIXTURES_DIR "/qwen3vl-tiny/q8");
    for (const char* name :
        { "config.json", "preprocessor_config.json", "model.safetensors", "model.safetensors.index.json" })
        if (!QFile::copy(source + '/' + name, snapshot + '/' + name))
            throw std::runtime_error(std::string("cannot copy ") + name + " from " + source.toStdString());
    const std::pair<QString, QByteArray> written[]
        = { { snapshot + "/tokenizer.json", tinyQwenTokenizerJson() }, { repo + "/refs/main", commit.toLatin1() } };
    for (const auto& [path, bytes] : written) {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.flush())
            throw std::runtime_error("cannot write " + path.toStdString());
    }
}

// The image as it is meant to be seen: its orientation tag applied.
struct Seen {
    int width = 0;
    int height = 0;
    int orientation = 1;
    std::vector<unsigned char> rgb;
};

Seen seen(const QString& path)
{
    VipsImage* in = vips_image_new_from_file(QFile::encodeName(path).constData(), nullptr);
    if (!in)
        throw std::runtime_error("cannot decode " + path.toStdString());
    Seen s;
    s.orientation = vips_image_get_orientation(in);
    VipsImage* up = nullptr;
    if (vips_autorot(in, &up, nullptr) != 0)
        throw std::runtime_error("cannot turn " + path.toStdString());
    g_object_unref(in);
    s.width = vips_image_get_width(up);
    s.height = vips_image_get_height(up);
    size_t size = 0;
    auto* data = static_cast<unsigned char*>(vips_image_write_to_memory(up, &size));
    g_object_unref(up);
    s.rgb.assign(data, data + size);
    g_free(data);
    return s;
}

// Red or blue at a point, as the two-band images are drawn; JPEG blurs only the edges.
char colourAt(const Seen& s, int x, int y)
{
    const unsigned char* p = &s.rgb[(size_t(y) * s.width + x) * 3];
    return p[0] > 128 && p[2] < 128 ? 'r' : p[2] > 128 && p[0] < 128 ? 'b' : '?';
}

QString uprightProblem(const QString& source, const QString& copy)
{
    const Seen want = seen(source);
    const Seen got = seen(copy);
    if (got.orientation != 1)
        return QStringLiteral("orientation tag %1").arg(got.orientation);
    if (got.width != want.width || got.height != want.height)
        return QStringLiteral("%1 x %2 where %3 x %4 was due")
            .arg(got.width)
            .arg(got.height)
            .arg(want.width)
            .arg(want.height);
    const std::pair<int, int> points[] = { { want.width / 2, 2 }, { want.width / 2, want.height - 3 },
        { 2, want.height / 2 }, { want.width - 3, want.height / 2 } };
    for (const auto& [x, y] : points)
        if (colourAt(got, x, y) != colourAt(want, x, y))
            return QStringLiteral("the colour at %1,%2 differs").arg(x).arg(y);
    return {};
}

int check(const QString& folder, const QString& output, qint64 skippedID)
{
    QStringList problems;
    // Every original's content and every file of the library (a second copy of a
    // content is the same file).
    QHash<QString, QString> originals; // sha256 → one of its paths
    QDirIterator sources(folder, QDir::Files, QDirIterator::Subdirectories);
    while (sources.hasNext()) {
        const QString path = sources.next();
        originals.insert(sha256Of(path), path);
    }

    QSet<QString> expectedFiles; // under the output folder
    QSet<qint64> ids;
    QSet<QString> copiedContents;
    int turned = 0;
    QDirIterator sidecars(output, { QStringLiteral("*.json") }, QDir::Files, QDirIterator::Subdirectories);
    while (sidecars.hasNext()) {
        const QString sidecar = sidecars.next();
        const QJsonObject o = QJsonDocument::fromJson(bytesOf(sidecar)).object();
        const QString copy = sidecar.chopped(5);
        const QString src = o.value("src").toString();
        const QString sha = o.value("sha256").toString();
        ids.insert(o.value("fileID").toInteger());
        expectedFiles << sidecar << copy;
        copiedContents << sha;
        if (copy != QDir(output).filePath(o.value("dst").toString()))
            problems << sidecar + ": its copy is not at its dst";
        if (!QFile::exists(copy)) {
            problems << copy + ": missing";
            continue;
        }
        if (!originals.contains(sha))
            problems << copy + ": its source's content is not in the folder";
        if (o.value("applied_rotation").toInt() != 0 || sha256Of(copy) != sha) {
            const QString problem = uprightProblem(src, copy);
            if (!problem.isEmpty())
                problems << copy + ": not upright: " + problem;
            ++turned;
        } else if (!src.endsWith(u".pdf") && seen(src).orientation != 1) {
            problems << copy + ": a sideways source was copied as it was";
        }
    }
    // The lock an apply holds in its output folder stays there, empty.
    const QString lock = QDir(output).filePath(QStringLiteral(".tavik-apply.lock"));
    if (QFile::exists(lock)) {
        expectedFiles << lock;
        if (QFileInfo(lock).size() != 0)
            problems << lock + ": not empty";
    }
    QSet<QString> present;
    QDirIterator all(output, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (all.hasNext())
        present << all.next();
    for (const QString& extra : present - expectedFiles)
        problems << extra + ": not a copy or sidecar of the plan";

    QSet<qint64> wantedIDs;
    for (qint64 id = 1; id <= qint64(originals.size()); ++id)
        if (id != skippedID)
            wantedIDs << id;
    if (ids != wantedIDs) {
        QList<qint64> sorted(ids.begin(), ids.end());
        std::sort(sorted.begin(), sorted.end());
        QStringList texts;
        for (qint64 id : sorted)
            texts << QString::number(id);
        problems << QStringLiteral("copied file ids %1, expected every one of 1..%2 but %3")
                        .arg(texts.join(u','))
                        .arg(originals.size())
                        .arg(skippedID);
    }
    if (copiedContents.size() != originals.size() - 1)
        problems << QStringLiteral("%1 contents copied of %2").arg(copiedContents.size()).arg(originals.size());
    if (turned == 0)
        problems << QStringLiteral("no copy was turned upright");
    for (const QString& p : problems)
        std::fprintf(stderr, "walk check: %s\n", qPrintable(p));
    if (problems.isEmpty())
        std::printf("walk check: %lld copies with sidecars, %d turned upright\n", qlonglong(ids.size()), turned);
    return problems.isEmpty() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    try {
        if (args.size() == 3 && args[1] == "make") {
            make(args[2]);
            return 0;
        }
        if (args.size() == 4 && args[1] == "model") {
            writeModel(args[2], args[3]);
            return 0;
        }
        if (args.size() == 5 && args[1] == "check") {
            if (VIPS_INIT(argv[0]) != 0)
                throw std::runtime_error("libvips failed to start");
            return check(args[2], args[3], args[4].toLongLong());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "walk_files: %s\n", e.what());
        return 1;
    }
    std::fprintf(
        stderr, "usage: walk_files make <folder> | model <hub cache> <id> | check <folder> <output> <skipped id>\n");
    return 2;
}
