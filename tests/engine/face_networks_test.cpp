// The C++ networks against reference outputs of the original JavaScript runtime
// (scripts/face-reference wrote tests/engine/fixtures/faces).

#include "engine/faces/face_image.h"
#include "engine/faces/networks.h"
#include "engine/faces/weights.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace tavik;
using namespace tavik::faces;

namespace {

// The absolute bound for every comparison of a network output with its reference value.
constexpr double kTolerance = 1e-4;

QString fixture(const QString& name)
{
    return QStringLiteral(TAVIK_SOURCE_DIR "/tests/engine/fixtures/faces/") + name;
}

QJsonObject reference()
{
    QFile file(fixture(QStringLiteral("reference.json")));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Decodes a fixture to fit `side`; the width check makes sure the network gets an input exactly
// that wide.
cv::Mat image(const QString& name, int side)
{
    auto rgb = FaceImage::decode(fixture(name), side);
    EXPECT_TRUE(rgb.has_value());
    EXPECT_EQ(rgb->cols, side);
    return *rgb;
}

} // namespace

TEST(FaceNetworks, DetectorMatchesReferenceAnchors)
{
    FaceDetector detector = FaceDetector::load(modelsDir());
    // The raw per-anchor scores and boxes are compared only at the anchor positions the reference
    // lists.
    const FaceDetector::Raw raw = detector.runRaw(image(QStringLiteral("detect-512.jpg"), 512));
    const QJsonObject ref = reference().value(QStringLiteral("detector")).toObject();
    const QJsonArray anchors = ref.value(QStringLiteral("anchors")).toArray();
    ASSERT_FALSE(anchors.isEmpty());
    for (const QJsonValue& v : anchors) {
        const QJsonObject a = v.toObject();
        // Each reference anchor names its position in the raw arrays.
        const size_t index = size_t(a.value(QStringLiteral("index")).toInt());
        EXPECT_NEAR(raw.scores[index], a.value(QStringLiteral("score")).toDouble(), kTolerance) << index;
        const QJsonArray box = a.value(QStringLiteral("box")).toArray();
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(raw.boxes[index][size_t(k)], box.at(k).toDouble(), kTolerance) << index;
    }

    // The full detection path must then give the reference's detections in the same number and
    // order, box by box.
    const std::vector<Detection> faces = detector.detect(image(QStringLiteral("detect-512.jpg"), 512));
    const QJsonArray expected = ref.value(QStringLiteral("detections")).toArray();
    ASSERT_EQ(faces.size(), size_t(expected.size()));
    for (size_t i = 0; i < faces.size(); ++i) {
        const QJsonArray box = expected.at(qsizetype(i)).toObject().value(QStringLiteral("box")).toArray();
        EXPECT_NEAR(faces[i].box.x, box.at(0).toDouble(), kTolerance);
        EXPECT_NEAR(faces[i].box.y, box.at(1).toDouble(), kTolerance);
        EXPECT_NEAR(faces[i].box.w, box.at(2).toDouble(), kTolerance);
        EXPECT_NEAR(faces[i].box.h, box.at(3).toDouble(), kTolerance);
    }
}

TEST(FaceNetworks, LandmarksMatchReference)
{
    LandmarkNet net = LandmarkNet::load(modelsDir());
    // The 112-pixel face image goes straight to the landmark net.
    const auto points = net.runRaw(image(QStringLiteral("face-112.png"), 112));
    const QJsonArray expected
        = reference().value(QStringLiteral("landmarks")).toObject().value(QStringLiteral("values")).toArray();
    // 136 values are 68 points, stored as x then y for each.
    ASSERT_EQ(expected.size(), 136);
    for (size_t i = 0; i < 68; ++i) {
        EXPECT_NEAR(points[i].x, expected.at(qsizetype(2 * i)).toDouble(), kTolerance) << i;
        EXPECT_NEAR(points[i].y, expected.at(qsizetype(2 * i + 1)).toDouble(), kTolerance) << i;
    }
}

TEST(FaceNetworks, DescriptorMatchesReference)
{
    RecognitionNet net = RecognitionNet::load(modelsDir());
    // The 150-pixel chip is described directly, without detection, and compared element by element
    // with the reference's 128 values.
    const auto d = net.describe(image(QStringLiteral("chip-150.png"), 150));
    const QJsonArray expected
        = reference().value(QStringLiteral("recognition")).toObject().value(QStringLiteral("descriptor")).toArray();
    ASSERT_EQ(expected.size(), 128);
    for (size_t i = 0; i < 128; ++i)
        EXPECT_NEAR(d[i], expected.at(qsizetype(i)).toDouble(), kTolerance) << i;
}
