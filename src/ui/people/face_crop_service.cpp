/*
 * Makes face crops from decoded photos, using two thread pools and two most-recent-first lists
 * guarded by one mutex. request checks the crop cache. A hit goes to the single quick thread
 * (answerFromCrops), and a miss goes to enqueue, which joins the file's running or queued Job or
 * creates one and starts a runNext task. runNext takes the newest queued job after a short gather
 * wait, reuses a cached bitmap or decodes one, then answer cuts each waiter's crop outside the
 * lock and stores it through rememberCrop. cancel flags the ticket and drops a queued job once no
 * waiter remains; m_queue and m_queued are changed together under the lock.
 */
#include "ui/people/face_crop_service.h"

#include "engine/faces/face_image.h"
#include "ui/people/face_crop.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>

namespace tavik {

namespace {

// The decoder's "as large as the file is".
constexpr int kNativeSize = 1 << 20;

// How long a new decode waits for the other crops of its file.
constexpr std::chrono::milliseconds kGather { 4 };

// Pixel bytes of a bitmap, the unit cacheBytes is counted in; e.g. 1000x800 with three one-byte
// channels gives 2,400,000.
qint64 bytesOf(const cv::Mat& image)
{
    return qint64(image.total() * image.elemSize());
}

} // namespace

FaceCropService::Decoder FaceCropService::defaultDecoder()
{
    return [](const OpenFile& file, int minLongSide) { return faces::FaceImage::decodeAtLeast(file, minLongSide); };
}

FaceCropService::FaceCropService(FileOpener open, Options options, Decoder decoder)
    : m_open(std::move(open))
    , m_decoder(std::move(decoder))
    , m_options(options)
{
    // Each decode holds a few copies of a photo's bitmap: four at once bound the memory.
    int threads = m_options.threads > 0 ? m_options.threads : std::min(QThread::idealThreadCount(), 4);
    // Keeps at least one worker even when idealThreadCount reports less than one, or no job would
    // ever run.
    m_pool.setMaxThreadCount(std::max(threads, 1));
    // A single quick thread answers cache hits one after another, apart from the decode pool, so a
    // hit never waits for a free decode thread.
    m_quick.setMaxThreadCount(1);
}

// m_quick drains first because answerFromCrops can call enqueue and start more pool work. With the
// queue then cleared, runNext tasks still pending find it empty and return, so m_pool only waits
// for decodes already taken.
FaceCropService::~FaceCropService()
{
    // The quick thread may still queue a decode: it stops first.
    m_quick.waitForDone();
    {
        std::lock_guard lock(m_mutex);
        m_queue.clear();
        m_queued.clear();
    }
    m_pool.waitForDone();
}

std::shared_ptr<FaceCropService::Ticket> FaceCropService::request(
    qint64 fileID, std::optional<FaceBBox> box, double size, Done done)
{
    // The ticket goes back at once; cancel can flag it at any later stage, and each stage checks
    // the flag.
    auto ticket = std::make_shared<Ticket>();
    ticket->m_fileID = fileID;
    Waiter waiter { ticket, box, size, std::move(done) };
    CropKey key { fileID, box, size };

    std::lock_guard lock(m_mutex);
    // Only the key is matched here; whether the file is still the same needs m_open and is checked
    // on the quick thread.
    const bool kept = std::any_of(m_crops.begin(), m_crops.end(), [&](const CachedCrop& c) { return c.key == key; });
    if (kept)
        m_quick.start([this, key, waiter] { answerFromCrops(key, waiter); });
    else
        enqueue(std::move(waiter));
    return ticket;
}

void FaceCropService::enqueue(Waiter waiter)
{
    // An already cancelled waiter creates no job.
    if (waiter.ticket->cancelled())
        return;
    const qint64 fileID = waiter.ticket->m_fileID;
    int need = FaceCrop::decodeLongSide(waiter.box, waiter.size);
    // A need of zero or less asks for the file at its full size, and kNativeSize then outranks any
    // smaller need in the max below.
    if (need <= 0)
        need = kNativeSize;
    // A running decode is joined only if it targets at least this size; e.g. a running 512 serves
    // a need of 400, while a need of 800 falls through and queues a second job for the file.
    if (auto running = m_running.find(fileID); running != m_running.end() && running->second->longSide >= need) {
        running->second->waiters.push_back(std::move(waiter));
        return;
    }
    if (auto queued = m_queued.find(fileID); queued != m_queued.end()) {
        const std::shared_ptr<Job> job = queued->second;
        // A queued job has not decoded yet, so it can still grow to the largest need among its
        // waiters.
        job->longSide = std::max(job->longSide, need);
        job->waiters.push_back(std::move(waiter));
        // A cell that has just come into view waits on it now: it moves up to the newest.
        if (m_queue.back() != job) {
            // The job is always found, since every job in m_queued is also in m_queue.
            m_queue.erase(std::find(m_queue.begin(), m_queue.end(), job));
            m_queue.push_back(job);
        }
        return;
    }
    auto job = std::make_shared<Job>();
    job->fileID = fileID;
    job->longSide = need;
    job->waiters.push_back(std::move(waiter));
    job->queuedAt = std::chrono::steady_clock::now();
    m_queued.emplace(fileID, job);
    m_queue.push_back(job);
    // One runNext task per new job; runNext takes the newest job, not this one, so tasks and jobs
    // match only in count.
    m_pool.start([this] { runNext(); });
}

void FaceCropService::answerFromCrops(CropKey key, Waiter waiter)
{
    if (waiter.ticket->cancelled())
        return;
    std::optional<Source> source;
    try {
        // The file is opened outside the lock. No file or an exception leaves source empty, which
        // fails the comparison below and sends the waiter to a decode.
        if (const std::optional<OpenFile> file = m_open(key.fileID))
            source = Source { key.fileID, file->identity() };
    } catch (...) {
        // Decoded afresh below, which answers a file that is gone with no picture.
    }
    QImage image;
    {
        std::lock_guard lock(m_mutex);
        const auto it = std::find_if(m_crops.begin(), m_crops.end(), [&](const CachedCrop& c) { return c.key == key; });
        if (it != m_crops.end()) {
            if (source && it->source == *source) {
                image = it->image;
                // Moves the hit to the front, so eviction from the back removes the least recently
                // used crops.
                m_crops.splice(m_crops.begin(), m_crops, it);
                ++m_stats.cropHits;
            } else {
                // The file moved or changed since: what was cut from it is stale.
                m_cropBytes -= it->image.sizeInBytes();
                m_crops.erase(it);
            }
        }
        // Also reached when the crop was evicted between request and now.
        if (image.isNull()) {
            enqueue(std::move(waiter));
            return;
        }
    }
    // Checked again because cancel can flag the ticket while this thread held the lock.
    if (!waiter.ticket->cancelled())
        waiter.done(std::move(image));
}

void FaceCropService::cancel(const std::shared_ptr<Ticket>& ticket)
{
    if (!ticket)
        return;
    // The flag is set before locking, so a worker that has already moved the waiters out still
    // skips this one in answer.
    ticket->m_cancelled = true;
    std::lock_guard lock(m_mutex);
    auto queued = m_queued.find(ticket->m_fileID);
    if (queued == m_queued.end())
        return;
    auto job = queued->second;
    // Only a queued job loses the waiter; a running one keeps it and answer skips it by the flag.
    job->waiters.remove_if([&](const Waiter& w) { return w.ticket == ticket; });
    if (!job->waiters.empty())
        return;
    m_queued.erase(queued);
    // The job's runNext task stays in the pool and will take another job or find the queue empty.
    m_queue.erase(std::remove(m_queue.begin(), m_queue.end(), job), m_queue.end());
    ++m_stats.dropped;
}

FaceCropService::Stats FaceCropService::stats() const
{
    std::lock_guard lock(m_mutex);
    Stats s = m_stats;
    s.cachedBytes = m_cachedBytes;
    s.cachedCropBytes = m_cropBytes;
    return s;
}

bool FaceCropService::serves(const cv::Mat& image, int decodedAt, int need)
{
    // A bitmap smaller than it was asked for is the file at its own size: nothing larger exists.
    const int longSide = std::max(image.cols, image.rows);
    // E.g. decoded at 2000 with a bitmap of 1200 serves a need of 1500, because the file has only
    // 1200; decoded at 1000 with a bitmap of 1000 does not.
    return longSide >= need || longSide < decodedAt;
}

void FaceCropService::runNext()
{
    std::shared_ptr<Job> job;
    {
        std::unique_lock lock(m_mutex);
        if (m_queue.empty())
            return;
        // A wait on a condition nobody signals: the lock is free meanwhile for new requests.
        const auto ready = m_queue.back()->queuedAt + kGather;
        if (std::chrono::steady_clock::now() < ready)
            m_gather.wait_until(lock, ready);
        // The wait releases the lock, so cancel or another runNext may have emptied the queue.
        if (m_queue.empty())
            return;
        job = m_queue.back();
        m_queue.pop_back();
        m_queued.erase(job->fileID);
        // A newer decode of the same file may still be running at a smaller size; this one
        // replaces it as the one new requests join.
        m_running[job->fileID] = job;
    }

    std::shared_ptr<const cv::Mat> image;
    std::optional<Source> source;
    bool decoded = false;
    try {
        if (const std::optional<OpenFile> file = m_open(job->fileID)) {
            source = Source { job->fileID, file->identity() };
            // cached takes the lock itself, so this call must stay outside the locked block.
            image = cached(*source, job->longSide);
            if (!image) {
                decoded = true;
                if (auto bitmap = m_decoder(*file, job->longSide); bitmap && !bitmap->empty())
                    image = std::make_shared<const cv::Mat>(std::move(*bitmap));
            }
        }
    } catch (...) {
        // A file that cannot be read or decoded leaves the placeholder.
    }

    std::list<Waiter> waiters;
    {
        std::lock_guard lock(m_mutex);
        if (decoded)
            ++m_stats.decodes;
        // Erased only if the entry is still this job; a later, larger decode of the same file may
        // have replaced it.
        if (auto it = m_running.find(job->fileID); it != m_running.end() && it->second == job)
            m_running.erase(it);
        waiters = std::move(job->waiters);
        // Only fresh decodes are stored; a bitmap found by cached was already moved to the front
        // there.
        if (image && decoded)
            remember(*source, job->longSide, image);
    }
    // Cutting and the callbacks run outside the lock, so new requests are not held up by them.
    answer(job->fileID, source, std::move(waiters), image);
}

// Jobs queued or running are untouched and still answer their waiters.
void FaceCropService::clear()
{
    std::lock_guard lock(m_mutex);
    m_cache.clear();
    m_cachedBytes = 0;
    m_crops.clear();
    m_cropBytes = 0;
}

std::shared_ptr<const cv::Mat> FaceCropService::cached(const Source& source, int need)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_cache.begin(); it != m_cache.end(); ++it) {
        if (!(it->source == source) || !serves(*it->image, it->longSide, need))
            continue;
        m_cache.splice(m_cache.begin(), m_cache, it);
        return m_cache.front().image;
    }
    return nullptr;
}

void FaceCropService::remember(const Source& source, int longSide, std::shared_ptr<const cv::Mat> image)
{
    // Removes bitmaps of the same source decoded at an equal or smaller size, which the new one
    // replaces; larger ones stay.
    m_cache.remove_if([&](const Cached& c) {
        if (!(c.source == source) || c.longSide > longSide)
            return false;
        m_cachedBytes -= bytesOf(*c.image);
        return true;
    });
    m_cachedBytes += bytesOf(*image);
    m_cache.push_front(Cached { source, longSide, std::move(image) });
    // Evicts from the least recent end but keeps the new bitmap.
    while (m_cachedBytes > m_options.cacheBytes && m_cache.size() > 1) {
        m_cachedBytes -= bytesOf(*m_cache.back().image);
        m_cache.pop_back();
    }
    // A bitmap larger than the whole limit is not kept either; its waiters still get it through
    // runNext's pointer.
    if (m_cachedBytes > m_options.cacheBytes) {
        m_cachedBytes = 0;
        m_cache.clear();
    }
}

void FaceCropService::answer(
    qint64 fileID, const std::optional<Source>& source, std::list<Waiter> waiters, std::shared_ptr<const cv::Mat> image)
{
    for (Waiter& w : waiters) {
        // A cell that moved on gets nothing, and nothing is cut for it.
        if (w.ticket->cancelled())
            continue;
        // No picture gives a null crop, and done still runs with it.
        QImage crop = image ? cut(*image, w.box, w.size) : QImage();
        // Nothing is cached without a source, that is when the file could not be opened.
        if (source && !crop.isNull())
            rememberCrop(CropKey { fileID, w.box, w.size }, *source, crop);
        w.done(std::move(crop));
    }
}

void FaceCropService::rememberCrop(const CropKey& key, const Source& source, const QImage& image)
{
    const qint64 bytes = image.sizeInBytes();
    std::lock_guard lock(m_mutex);
    // A crop larger than the whole cache is not stored, so the loop below can never evict the crop
    // just added.
    if (bytes > m_options.cropCacheBytes)
        return;
    m_crops.remove_if([&](const CachedCrop& c) {
        if (!(c.key == key))
            return false;
        m_cropBytes -= c.image.sizeInBytes();
        return true;
    });
    m_crops.push_front(CachedCrop { key, source, image });
    m_cropBytes += bytes;
    while (m_cropBytes > m_options.cropCacheBytes) {
        m_cropBytes -= m_crops.back().image.sizeInBytes();
        m_crops.pop_back();
    }
}

QImage FaceCropService::cut(const cv::Mat& image, const std::optional<FaceBBox>& box, double size)
{
    const QRect rect = FaceCrop::cropRect(box, image.cols, image.rows);
    const QSize out = FaceCrop::outputSize(rect.size(), size);
    const cv::Mat roi = image(cv::Rect(rect.x(), rect.y(), rect.width(), rect.height()));
    cv::Mat scaled;
    // At the output size no resize happens, and the region still shares the decoded bitmap's
    // pixels.
    if (out == rect.size())
        scaled = roi;
    else
        cv::resize(roi, scaled, cv::Size(out.width(), out.height()), 0, 0, cv::INTER_AREA);
    // The QImage wraps the matrix memory without copying; convertToFormat makes the copy that
    // outlives both matrices.
    QImage picture(scaled.data, scaled.cols, scaled.rows, int(scaled.step), QImage::Format_RGB888);
    return picture.convertToFormat(QImage::Format_RGB32);
}

} // namespace tavik
