// libvips' warnings, as the scan decodes several files at once: each warning is put down
// to the file of the thread that raised it, and to no other file being read meanwhile.
#include "support/temp_dir.h"
#include "util/vips_messages.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <latch>
#include <thread>

using namespace tavik;

namespace {

void vipsWarning(const char* text)
{
    g_log("VIPS", G_LOG_LEVEL_WARNING, "%s", text);
}

} // namespace

TEST(VipsMessages, AWarningNamesOnlyTheFileOfItsThread)
{
    VipsMessages::install();
    std::latch opened(1), done(1);
    // Another worker reads a valid photo for the whole of this test.
    std::thread other([&] {
        const VipsMessages::FileScope valid(QStringLiteral("/scans/FastScan_0001.jpg"));
        opened.count_down();
        done.wait();
    });
    opened.wait();
    {
        const VipsMessages::FileScope broken(QStringLiteral("/scans/broken.jpg"));
        vipsWarning("error in tile 0 x 0");
        {
            // A file read inside another (a sidecar, say): the inner one is named.
            const VipsMessages::FileScope inner(QStringLiteral("/scans/inner.png"));
            vipsWarning("inner warning");
        }
        vipsWarning("a second warning for the same file");
    }
    // From a thread that reads no file, with one file being read elsewhere: that file.
    std::thread([] { vipsWarning("from a libvips worker"); }).join();
    done.count_down();
    other.join();
    // With no file being read at all: the message alone.
    std::thread([] { vipsWarning("no file at all"); }).join();

    const QString log = test::logContents();
    EXPECT_EQ(log.count("image library warning while reading broken.jpg: error in tile 0 x 0\n"), 1)
        << log.toStdString();
    EXPECT_EQ(log.count("image library warning while reading inner.png: inner warning\n"), 1) << log.toStdString();
    EXPECT_EQ(log.count("image library warning while reading FastScan_0001.jpg: from a libvips worker\n"), 1)
        << log.toStdString();
    EXPECT_EQ(log.count("image library: no file at all\n"), 1) << log.toStdString();
    EXPECT_FALSE(log.contains("second warning")) << log.toStdString();
    EXPECT_EQ(log.count("FastScan_0001.jpg"), 1) << log.toStdString();
    EXPECT_FALSE(log.contains(", ")) << log.toStdString();
}
