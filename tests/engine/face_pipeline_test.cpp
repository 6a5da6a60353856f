// Decoding, the widened crop, model loading and what the stored embeddings mean.

#include "engine/faces/embedding.h"
#include "engine/faces/face_image.h"
#include "engine/faces/face_pipeline.h"
#include "engine/faces/weights.h"
#include "face_helpers.h"
#include "model/errors.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

using namespace tavik;
using namespace tavik::faces;
using tavik::test::faceFixture;
using tavik::test::TempDir;

namespace {

// A grey test image of the given size; the name's suffix picks the format.
QString writeImage(const QString& dir, const QString& name, int width, int height, int orientation = 0)
{
    // Every pixel is mid-grey, 128 in each band; writeRgb adds the orientation tag only when it is
    // non-zero.
    const QString path = QDir(dir).filePath(name);
    test::writeRgb(path, cv::Mat(height, width, CV_8UC3, cv::Scalar::all(128)), orientation);
    return path;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A one-page PDF of 200 x 100 points with nothing drawn on it.
QByteArray tinyPdf()
{
    QByteArray body = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    const QByteArray objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>",
    };
    // Each object's byte offset is taken before it is appended, as the cross-reference table needs
    // it.
    for (int i = 0; i < 3; ++i) {
        offsets << body.size();
        body += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = body.size();
    // Four entries: object 0 as the free head, then objects 1 to 3.
    body += "xref\n0 4\n0000000000 65535 f \n";
    for (qsizetype o : offsets)
        body += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
    // startxref gives the table's own offset, taken before the table was written.
    body += "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return body;
}

std::vector<QList<float>> embeddings(FacePipeline& pipeline, const cv::Mat& rgb)
{
    std::vector<QList<float>> out;
    // Each detected box is described from the same image and its result calibrated; describe is
    // taken to give a value for every box detect returns.
    for (const Detection& d : pipeline.detect(rgb))
        out.push_back(calibratedEmbedding(*pipeline.describe(rgb, d.box)));
    return out;
}

} // namespace

TEST(FaceCrop, WidensAndClampsAsTheRuleSays)
{
    // Boxes as the rule states them (origin bottom-left: minX, minY, w, h), image W x H,
    // expected crop in pixels from the top-left.
    struct Case {
        const char* what;
        double minX, minY, w, h, W, H;
        double x, y, width, height;
    };
    // Worked case "inside": the box is 100 x 200 pixels with its top-left corner at (400, 300);
    // grown 1.3 times about its centre (450, 400) it becomes 130 x 260 at (385, 270). Near an edge
    // the crop moves back inside instead of shrinking, a side longer than the image is capped at
    // it, and an empty box still gives 1 x 1.
    const Case cases[] = {
        { "inside", 0.4, 0.5, 0.1, 0.2, 1000, 1000, 385, 270, 130, 260 },
        { "left edge keeps its width", 0.02, 0.4, 0.2, 0.2, 1000, 1000, 0, 370, 260, 260 },
        { "top edge", 0.3, 0.8, 0.2, 0.2, 1000, 800, 270, 0, 260, 208 },
        { "bottom edge keeps its height", 0.3, 0.01, 0.2, 0.2, 1000, 1000, 270, 740, 260, 260 },
        { "width capped", 0.05, 0.3, 0.9, 0.2, 1000, 1000, 0, 470, 1000, 260 },
        { "at least one pixel", 0.5, 0.5, 0.0, 0.0, 1000, 1000, 500, 500, 1, 1 },
    };
    for (const Case& c : cases) {
        // The rule's boxes have their origin bottom-left; y becomes 1 - (minY + h), so 1 - (0.5 +
        // 0.2) = 0.3 in the first case.
        const FaceBBox topLeft { c.minX, 1.0 - (c.minY + c.h), c.w, c.h };
        const cv::Rect2d r = widenedCrop(topLeft, c.W, c.H);
        EXPECT_NEAR(r.x, c.x, 1e-6) << c.what;
        EXPECT_NEAR(r.y, c.y, 1e-6) << c.what;
        EXPECT_NEAR(r.width, c.width, 1e-6) << c.what;
        EXPECT_NEAR(r.height, c.height, 1e-6) << c.what;
    }
    // The part outside the image is dropped when the pixels are cut.
    EXPECT_EQ(pixelsInside(cv::Rect2d(900, 10.5, 260, 100), 1000, 800), cv::Rect(900, 10, 100, 101));
    // A crop that begins at the right edge has no pixels inside.
    EXPECT_TRUE(pixelsInside(cv::Rect2d(1000, 0, 10, 10), 1000, 800).empty());
}

TEST(FaceImageDecode, UprightShrunkFirstPageAndNotAnImage)
{
    TempDir dir;
    const auto turned = FaceImage::decode(writeImage(dir.path(), QStringLiteral("turned.jpg"), 60, 40, 6), 1600);
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->cols, 40); // orientation 6: stored landscape, shown portrait
    EXPECT_EQ(turned->rows, 60);

    // JPEG shrinks in the DCT and then resizes; other formats through libvips' thumbnail.
    for (const char* name : { "wide.jpg", "wide.png" }) {
        // 4000 x 1000 fitted to 1600 scales by 0.4, to 1600 x 400, in both decode paths.
        const auto wide = FaceImage::decode(writeImage(dir.path(), QString::fromLatin1(name), 4000, 1000), 1600);
        ASSERT_TRUE(wide) << name;
        EXPECT_EQ(wide->cols, 1600) << name;
        EXPECT_EQ(wide->rows, 400) << name;
        EXPECT_EQ(wide->type(), CV_8UC3) << name;
    }

    const QString pdf = QDir(dir.path()).filePath(QStringLiteral("page.pdf"));
    writeFile(pdf, tinyPdf());
    // The PDF's only page decodes with its 200 x 100 point aspect, about 2 to 1.
    const auto page = FaceImage::decode(pdf, 1600);
    ASSERT_TRUE(page);
    EXPECT_NEAR(double(page->cols) / page->rows, 2.0, 0.05);

    const QString text = QDir(dir.path()).filePath(QStringLiteral("notes.jpg"));
    // A readable file that is no image gives an empty result, while the missing file in the next
    // test throws.
    writeFile(text, "just words\n");
    EXPECT_FALSE(FaceImage::decode(text, 1600));
}

TEST(FaceImageDecode, UnreadableFileIsAnError)
{
    TempDir dir;
    try {
        FaceImage::decode(QDir(dir.path()).filePath(QStringLiteral("gone.jpg")), 1600);
        FAIL() << "no error";
    } catch (const AppError& e) {
        EXPECT_EQ(e.domain(), QStringLiteral("FaceImage"));
        EXPECT_EQ(e.code(), 1);
        EXPECT_TRUE(e.message().contains(QStringLiteral("gone.jpg")));
    }
}

TEST(FaceModels, MissingOrDamagedFilesAreClearErrors)
{
    TempDir dir;
    struct Case {
        const char* what;
        QByteArray manifest; // empty: copy the real one
        qsizetype binBytes; // -1: no .bin file
        int code;
    };
    // The real manifest from the models folder serves as the valid one for the cases that need it.
    QFile real(modelsDir() + QStringLiteral("/face_recognition_model-weights_manifest.json"));
    ASSERT_TRUE(real.open(QIODevice::ReadOnly));
    const QByteArray manifest = real.readAll();
    // Code 1 when the weights file is missing, 2 when it or the manifest is damaged.
    const Case cases[] = {
        { "no weights file", manifest, -1, 1 },
        { "truncated weights", manifest, 1000, 2 },
        { "manifest not JSON", "{ not json", 1000, 2 },
    };
    for (const Case& c : cases) {
        // The folder is emptied each time so a weights file from one case is not left for the
        // next.
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
        writeFile(dir.path() + QStringLiteral("/face_recognition_model-weights_manifest.json"), c.manifest);
        if (c.binBytes >= 0)
            writeFile(dir.path() + QStringLiteral("/face_recognition_model.bin"), QByteArray(c.binBytes, '\1'));
        try {
            RecognitionNet::load(dir.path());
            ADD_FAILURE() << c.what << ": no error";
        } catch (const AppError& e) {
            EXPECT_EQ(e.domain(), QStringLiteral("FaceModels")) << c.what;
            EXPECT_EQ(e.code(), c.code) << c.what;
        }
    }
    // Loading the whole pipeline from a folder that does not exist fails as well.
    EXPECT_THROW(FacePipeline::load(QDir(dir.path()).filePath(QStringLiteral("none"))), AppError);
}

TEST(FacePipelineTest, BoxHasItsOriginTopLeft)
{
    auto pipeline = FacePipeline::load(modelsDir());
    const cv::Mat face = *FaceImage::decode(faceFixture(QStringLiteral("chip-150.png")), 1600);
    // A 150 x 450 image with the face in its top 150 rows; a box ending above 0.36 of the height
    // shows y is measured from the top.
    cv::Mat tall(450, 150, CV_8UC3, cv::Scalar::all(0));
    face.copyTo(tall(cv::Rect(0, 0, 150, 150)));
    const auto found = pipeline->detect(tall);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_LT(found[0].box.y + found[0].box.h, 0.36); // the face is in the top third
    EXPECT_GT(found[0].box.h, 0.1);
}

TEST(FacePipelineTest, SamePersonUnderThresholdOthersAbove)
{
    auto pipeline = FacePipeline::load(modelsDir());
    const cv::Mat photo = *FaceImage::decode(faceFixture(QStringLiteral("detect-512.jpg")), 1600);
    // The mirror image shows the same people, so each face should match its own reflection.
    cv::Mat mirror;
    cv::flip(photo, mirror, 1);
    const auto people = embeddings(*pipeline, photo);
    const auto mirrored = embeddings(*pipeline, mirror);
    ASSERT_EQ(people.size(), 3u);
    ASSERT_EQ(mirrored.size(), 3u);
    for (const auto& e : people)
        EXPECT_EQ(e.size(), kEmbeddingSize);
    // Each face matches exactly one face of the mirror image, and at that under 0.3; the
    // three people are apart by more than 0.3.
    for (size_t a = 0; a < 3; ++a) {
        int matches = 0;
        for (size_t b = 0; b < 3; ++b)
            matches += FaceSimilarity::cosineDistance(people[a], mirrored[b]) < 0.3;
        EXPECT_EQ(matches, 1) << a;
        for (size_t b = a + 1; b < 3; ++b)
            EXPECT_GT(FaceSimilarity::cosineDistance(people[a], people[b]), 0.3) << a << " " << b;
    }
}
