#pragma once

// The largest image any decoder here takes on. An image header can claim any size; a claimed
// 100,000 x 100,000 pixels would cost each decode minutes and gigabytes to end in nothing.
// No camera or scanner comes near the limit (a 600 dpi scan of an A3 page is 44 megapixels).

#include <QByteArray>
#include <QString>

namespace tavik::ImageLimits {

constexpr qint64 kMaxPixels = 250'000'000;

constexpr bool exceeds(qint64 width, qint64 height)
{
    return width > 0 && height > 0 && width > kMaxPixels / height;
}

// True, with a warning in the log, when the header of the image in `encoded` (read from
// `path`) claims more than kMaxPixels. Reads the header only; an unreadable header is
// false, left for the decoder to report. libvips must be started.
bool tooLarge(const QByteArray& encoded, const QString& path);
// The same for the image file at `path`.
bool tooLargeFile(const QString& path);
// The same for the image file open as `fd` (its offset is moved; `path` names it in the
// log only).
bool tooLargeDescriptor(int fd, const QString& path);

} // namespace tavik::ImageLimits
