// Face pipeline figures: milliseconds per image and per face, split into decode, detection
// and embedding, on face-api's demo photos and on larger generated photos, on all of this
// process's cores, then on two cores and on one (the benchmark runs itself again under
// taskset -c 0,1 and taskset -c 0, so each case has only those cores, not a thread-count
// setting on all of them); then the package's JavaScript pipeline (tfjs wasm back end) on the
// demo photos when Node.js and scripts/face-reference can run, decoding included on both
// sides, compared thread for thread: each side pinned to the same single core.
//
//   bench_faces                 the figures
//   bench_faces --figures       only the C++ figures, on the cores this process may use
//   bench_faces --calibrate     prints the chip template and the mean descriptor kept in
//                               src/engine/faces, and the distances they give

#include "engine/faces/embedding.h"
#include "engine/faces/face_image.h"
#include "engine/faces/face_pipeline.h"
#include "engine/faces/weights.h"
#include "model/faces.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <sched.h>

using namespace tavik;
using namespace tavik::faces;

namespace {

QStringList samplePhotos()
{
    QStringList photos;
    for (int i = 1; i <= 6; ++i)
        photos << QStringLiteral(TAVIK_DEPS_DIR "/face-api/demo/sample%1.jpg").arg(i);
    return photos;
}

struct Face {
    int photo;
    FaceBBox box;
    std::array<cv::Point2f, 68> landmarks; // in crop pixels
};

std::vector<Face> collectFaces(FacePipeline& pipeline, const std::vector<cv::Mat>& images)
{
    std::vector<Face> faces;
    for (size_t p = 0; p < images.size(); ++p) {
        for (const Detection& d : pipeline.detect(images[p])) {
            const auto crop = pipeline.locate(images[p], d.box);
            faces.push_back({ int(p), d.box, crop->landmarks });
        }
    }
    return faces;
}

// Generalised Procrustes mean of landmarks 17..67, stretched to the unit square.
std::vector<cv::Point2d> procrustesMean(const std::vector<Face>& faces)
{
    auto normalise = [](std::vector<cv::Point2d> s) {
        cv::Point2d m;
        for (auto& p : s)
            m += p;
        m /= double(s.size());
        double n = 0;
        for (auto& p : s) {
            p -= m;
            n += p.dot(p);
        }
        n = std::sqrt(n / double(s.size()));
        for (auto& p : s)
            p /= n;
        return s;
    };
    std::vector<std::vector<cv::Point2d>> shapes;
    for (const Face& f : faces) {
        std::vector<cv::Point2d> s;
        for (int i = 17; i < 68; ++i)
            s.emplace_back(f.landmarks[size_t(i)]);
        shapes.push_back(normalise(s));
    }
    std::vector<cv::Point2d> mean = shapes.front();
    for (int iter = 0; iter < 20; ++iter) {
        std::vector<cv::Point2d> next(mean.size());
        for (auto& s : shapes) {
            double a = 0, b = 0, n = 0;
            for (size_t i = 0; i < s.size(); ++i) {
                a += s[i].x * mean[i].x + s[i].y * mean[i].y;
                b += s[i].x * mean[i].y - s[i].y * mean[i].x;
                n += s[i].dot(s[i]);
            }
            a /= n;
            b /= n;
            for (size_t i = 0; i < s.size(); ++i) {
                s[i] = { a * s[i].x - b * s[i].y, b * s[i].x + a * s[i].y };
                next[i] += s[i];
            }
        }
        for (auto& p : next)
            p /= double(shapes.size());
        mean = normalise(next);
    }
    double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
    for (auto& p : mean) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    for (auto& p : mean)
        p = { (p.x - minX) / (maxX - minX), (p.y - minY) / (maxY - minY) };
    return mean;
}

int calibrate()
{
    auto pipeline = FacePipeline::load(modelsDir());
    std::vector<cv::Mat> images, mirrored;
    for (const QString& photo : samplePhotos()) {
        images.push_back(*FaceImage::decode(photo, FaceImage::kPipelineLongSide));
        cv::Mat m;
        cv::flip(images.back(), m, 1);
        mirrored.push_back(m);
    }
    const std::vector<Face> faces = collectFaces(*pipeline, images);
    std::printf("faces: %zu\n\nchip template (x, y) of landmarks 17..67:\n", faces.size());
    for (const auto& p : procrustesMean(faces))
        std::printf("    {%.5ff, %.5ff},\n", p.x, p.y);

    // Descriptors with the template compiled in; the mean of the originals.
    std::vector<std::array<float, 128>> raw;
    std::array<double, 128> sum {};
    for (const Face& f : faces) {
        raw.push_back(*pipeline->describe(images[size_t(f.photo)], f.box));
        for (size_t i = 0; i < 128; ++i)
            sum[i] += raw.back()[i];
    }
    std::printf("\nmean descriptor:\n    ");
    for (size_t i = 0; i < 128; ++i)
        std::printf("%.6ff,%s", sum[i] / double(raw.size()), i % 8 == 7 ? "\n    " : " ");

    // Distances with the compiled-in mean: each face against its mirror image, and every
    // pair of different faces.
    std::vector<QList<float>> embedded, mirror;
    for (size_t k = 0; k < faces.size(); ++k) {
        embedded.push_back(calibratedEmbedding(raw[k]));
        const Face& f = faces[k];
        const FaceBBox flipped { 1.0 - f.box.x - f.box.w, f.box.y, f.box.w, f.box.h };
        // The mirror's own detection closest to the flipped box.
        const auto found = pipeline->detect(mirrored[size_t(f.photo)]);
        const Detection* best = nullptr;
        for (const Detection& d : found)
            if (!best
                || std::abs(d.box.x - flipped.x) + std::abs(d.box.y - flipped.y)
                    < std::abs(best->box.x - flipped.x) + std::abs(best->box.y - flipped.y))
                best = &d;
        mirror.push_back(calibratedEmbedding(*pipeline->describe(mirrored[size_t(f.photo)], best->box)));
    }
    double sameMax = 0, diffMin = 2, samePhotoMin = 2;
    std::vector<double> diff;
    for (size_t a = 0; a < faces.size(); ++a) {
        sameMax = std::max(sameMax, FaceSimilarity::cosineDistance(embedded[a], mirror[a]));
        for (size_t b = a + 1; b < faces.size(); ++b) {
            diff.push_back(FaceSimilarity::cosineDistance(embedded[a], embedded[b]));
            diffMin = std::min(diffMin, diff.back());
            if (faces[a].photo == faces[b].photo)
                samePhotoMin = std::min(samePhotoMin, diff.back());
        }
    }
    std::sort(diff.begin(), diff.end());
    int under = int(std::count_if(diff.begin(), diff.end(), [](double d) { return d <= 0.3; }));
    std::printf("\nsame face vs mirror: max %.3f\ndifferent faces: min %.3f (%.3f within one photo), median %.3f, "
                "%d of %zu pairs at or under 0.3\n",
        sameMax, diffMin, samePhotoMin, diff[diff.size() / 2], under, diff.size());
    return 0;
}

struct Totals {
    FacePipeline::Timing t;
    int images = 0;
    int faces = 0;
};

Totals timeRun(FacePipeline& pipeline, const QStringList& files, int rounds)
{
    Totals totals;
    for (int r = 0; r < rounds; ++r)
        for (const QString& f : files) {
            totals.faces += int(pipeline.detectAndEmbed(f, &totals.t).size());
            ++totals.images;
        }
    return totals;
}

void print(const char* label, const Totals& s)
{
    const double n = s.images, total = s.t.decodeMs + s.t.detectMs + s.t.embedMs;
    std::printf("%-34s %6.1f ms/image (decode %5.1f, detect %5.1f, embed %5.1f), %5.1f ms/face embed, %.1f "
                "faces/image\n",
        label, total / n, s.t.decodeMs / n, s.t.detectMs / n, s.t.embedMs / n, s.faces ? s.t.embedMs / s.faces : 0.0,
        s.faces / n);
}

// Writes a photo of `width` pixels from a demo photo, one face large in the middle.
QString generated(const QString& dir, const QString& source, int width, const QString& name)
{
    const QString out = QDir(dir).filePath(name);
    QProcess::execute(QStringLiteral("vips"),
        { QStringLiteral("resize"), source, out + QStringLiteral("[Q=92]"), QString::number(width / 1920.0) });
    return out;
}

struct JavaScriptRun {
    double msPerImage = 0;
    double decodeMsPerImage = 0;
};

// The JavaScript pipeline on `files`, pinned to `cpus` (taskset syntax).
std::optional<JavaScriptRun> javascriptRun(const QStringList& files, const QString& dir, const QString& cpus)
{
    const QString script = QStringLiteral(TAVIK_SOURCE_DIR "/scripts/face-reference");
    if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty() || !QFile::exists(script))
        return std::nullopt;
    const QString list = QDir(dir).filePath(QStringLiteral("list.txt"));
    QFile f(list);
    if (!f.open(QIODevice::WriteOnly))
        return std::nullopt;
    f.write(files.join(QLatin1Char('\n')).toUtf8());
    f.close();
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("taskset"), { QStringLiteral("-c"), cpus, script, QStringLiteral("bench"), list });
    if (!p.waitForFinished(30 * 60 * 1000) || p.exitCode() != 0)
        return std::nullopt;
    const QJsonObject r = QJsonDocument::fromJson(p.readAllStandardOutput().trimmed().split('\n').last()).object();
    if (!r.contains(QStringLiteral("ms")))
        return std::nullopt;
    const int images = r.value(QStringLiteral("images")).toInt();
    std::printf("JavaScript (%s, %s, taskset -c %s): %d images, %d faces\n",
        qPrintable(r.value(QStringLiteral("backend")).toString()),
        r.value(QStringLiteral("threads")).toBool() ? "multi-threaded" : "one thread", qPrintable(cpus), images,
        r.value(QStringLiteral("faces")).toInt());
    return JavaScriptRun { r.value(QStringLiteral("ms")).toDouble() / images,
        r.value(QStringLiteral("decodeMs")).toDouble() / images };
}

// The C++ figures on the cores this process may use. The last line gives the demo photos'
// milliseconds per image for the parent run to read.
int figures()
{
    cpu_set_t cpus;
    sched_getaffinity(0, sizeof(cpus), &cpus);
    std::printf("--- %d cores (OpenCV uses %d threads)\n", CPU_COUNT(&cpus), cv::getNumThreads());
    std::fflush(stdout);
    QTemporaryDir tmp;
    const QStringList demo = samplePhotos();
    // A 12-megapixel photo with one face: the right-hand person of the first demo photo,
    // cut out and scaled up to 4000 x 3000.
    const QString big = QDir(tmp.path()).filePath(QStringLiteral("one-face-12mp.jpg"));
    const QString cut = QDir(tmp.path()).filePath(QStringLiteral("cut.v"));
    QProcess::execute(QStringLiteral("vips"),
        { QStringLiteral("extract_area"), demo[0], cut, QStringLiteral("1200"), QStringLiteral("0"),
            QStringLiteral("720"), QStringLiteral("540") });
    QProcess::execute(QStringLiteral("vips"),
        { QStringLiteral("resize"), cut, big + QStringLiteral("[Q=92]"), QString::number(4000.0 / 720) });
    const QStringList large = { generated(tmp.path(), demo[0], 4000, QStringLiteral("group-8mp.jpg")), big };

    auto pipeline = FacePipeline::load(modelsDir());
    timeRun(*pipeline, { demo[0] }, 1); // warm-up
    const Totals ours = timeRun(*pipeline, demo, 3);
    print("demo photos (1920 wide, 22 faces)", ours);
    print("group photo 4000 x 2667", timeRun(*pipeline, { large[0] }, 3));
    print("12 MP, one face", timeRun(*pipeline, { large[1] }, 5));
    std::printf("demo ms/image: %.3f\n", (ours.t.decodeMs + ours.t.detectMs + ours.t.embedMs) / ours.images);
    return 0;
}

// Runs the figures again in a child pinned to `cpus`; returns its demo milliseconds per image.
std::optional<double> pinnedFigures(const QString& cpus)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("taskset"),
        { QStringLiteral("-c"), cpus, QCoreApplication::applicationFilePath(), QStringLiteral("--figures") });
    if (!p.waitForFinished(30 * 60 * 1000) || p.exitCode() != 0) {
        std::printf("taskset -c %s: the figures did not run\n", qPrintable(cpus));
        return std::nullopt;
    }
    std::optional<double> demoMs;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        if (line.startsWith("demo ms/image: "))
            demoMs = line.mid(15).toDouble();
        else if (!line.isEmpty())
            std::printf("%s\n", line.constData());
    }
    std::fflush(stdout);
    return demoMs;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (app.arguments().contains(QStringLiteral("--calibrate")))
        return calibrate();

    if (app.arguments().contains(QStringLiteral("--figures")))
        return figures();

    std::printf("all cores:\n");
    std::fflush(stdout);
    figures();
    std::fflush(stdout);
    std::printf("\ntaskset -c 0,1:\n");
    pinnedFigures(QStringLiteral("0,1"));
    std::printf("\ntaskset -c 0:\n");
    const std::optional<double> oneCore = pinnedFigures(QStringLiteral("0"));

    QTemporaryDir tmp;
    std::printf("\n");
    if (const auto js = javascriptRun(samplePhotos(), tmp.path(), QStringLiteral("0")); js && oneCore) {
        std::printf("JavaScript pipeline: %.1f ms/image, of which decoding %.1f (one run of the vips tool)\n",
            js->msPerImage, js->decodeMsPerImage);
        std::printf("C++ pipeline on the same core: %.1f ms/image, decoding included\n", *oneCore);
        std::printf("ratio JavaScript / C++, one core each, both with decoding: %.1fx\n", js->msPerImage / *oneCore);
    } else {
        std::printf("JavaScript pipeline: not run (needs node, taskset and scripts/face-reference)\n");
    }
    return 0;
}
