/*
 * Checks the byte encoding of face embeddings, the cosine distance between them and the JSON form
 * of a face box. Each float takes four bytes in little-endian order. Decode is given a count and
 * returns an empty list when the blob is too short or the count is negative.
 */
#include "model/faces.h"
#include "model/json_kinds.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tavik;

TEST(FaceCodec, LittleEndianBytes)
{
    const QByteArray blob = FaceEmbeddingCodec::encode({1.0f, -2.0f});
    EXPECT_EQ(blob, QByteArray::fromHex("0000803f000000c0"));
    EXPECT_EQ(FaceEmbeddingCodec::decode(blob, 2), (QList<float>{1.0f, -2.0f}));
    EXPECT_TRUE(FaceEmbeddingCodec::encode({}).isEmpty());
}

TEST(FaceCodec, ShortAndEmptyBlobs)
{
    const QByteArray eight = QByteArray::fromHex("0000803f000000c0");
    // Eight bytes hold two floats, so asking for three yields empty rather than a partial list,
    // and asking for one reads only the first four bytes.
    EXPECT_TRUE(FaceEmbeddingCodec::decode(eight, 3).isEmpty());
    EXPECT_EQ(FaceEmbeddingCodec::decode(eight, 1), QList<float>{1.0f});
    EXPECT_TRUE(FaceEmbeddingCodec::decode(QByteArray(), 0).isEmpty());
    EXPECT_TRUE(FaceEmbeddingCodec::decode(eight, -1).isEmpty());
    EXPECT_TRUE(FaceEmbeddingCodec::decode(QByteArray(), 1).isEmpty());
}

TEST(FaceSimilarity, CosineTable)
{
    struct Case {
        QList<float> a, b;
        double expected;
    };
    // Distance is one minus the cosine: 0 for the same direction whatever the scale, 1 for
    // orthogonal, 2 for opposite. An empty or all-zero vector gives 2, and a longer vector's extra
    // entries are ignored, so {1,0,5} against {1,0} is 0.
    const std::vector<Case> cases = {
        {{0.3f, -1.2f, 4.0f}, {0.3f, -1.2f, 4.0f}, 0.0},
        {{1, 0}, {0, 1}, 1.0},
        {{1, 0}, {-1, 0}, 2.0},
        {{1, 0}, {}, 2.0},
        {{}, {}, 2.0},
        {{1, 2}, {0, 0}, 2.0},
        {{1, 0, 5}, {1, 0}, 0.0},
        {{2, 0}, {5, 0}, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(FaceSimilarity::cosineDistance(c.a, c.b), c.expected, 1e-9);
}

TEST(FaceBBox, KeyedRecord)
{
    const FaceBBox box{0.1, 0.2, 0.3, 0.4};
    EXPECT_EQ(FaceBBox::fromJson(box.toJson()), box);
    // Every key is required, so removing h alone makes fromJson throw.
    QJsonObject missing = box.toJson();
    missing.remove(QStringLiteral("h"));
    EXPECT_THROW(FaceBBox::fromJson(missing), DataError);
}
