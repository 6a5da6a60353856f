#pragma once

// The parts of a TIFF file that hold its tags: the header, every directory reached from it
// (the chain of images, the EXIF, GPS and interoperability directories, sub-images) and the
// values too large to sit in a directory entry. The image data is never read.

#include <cstdint>
#include <functional>

namespace tavik {

// Reads up to `count` bytes at `offset` into `buffer`, giving how many it read.
using ReadAt = std::function<int64_t(int64_t offset, unsigned char* buffer, int64_t count)>;

// Fills those parts of `image` (zeroed, the file's `size` bytes long) from the file. A file
// that is not a plain TIFF (a raw format on the same layout with its own magic number) is
// read whole, as its reader may look anywhere. Gives the bytes read.
int64_t copyTiffDirectories(const ReadAt& readAt, int64_t size, unsigned char* image);

} // namespace tavik
