#pragma once

// Cuts the people views' face thumbnails out of the photos' own files, off the GUI thread.
//
// Invariants:
// 1. A photo is decoded shrunk on load, only as large as the largest crop waiting for it
//    needs (FaceCrop::decodeLongSide), with the face indexer's own decode so that a stored
//    box addresses the same pixels; the crop alone is scaled after. A record's crops come
//    only from its own file, opened as the readers open it (the file the scan hashed), and
//    a record the library no longer holds gives none.
// 2. Crops of one file share one decode: a request joins the file's queued decode (raising
//    the size it decodes at), a running one that is large enough, or a recent decode of the
//    same record and the same file on disk (its id and identity: a photo replaced at its
//    path, even with its size and time kept, is another record), kept in a cache that holds
//    at most `cacheBytes` of bitmaps. A decode waits a few
//    milliseconds after its first request, so the other crops of the file that a view asks
//    for in the same pass join it.
// 3. A cancelled request is never answered; a decode nobody waits for any more is dropped
//    before it starts. The newest request is served first, so cells that scrolled into
//    view come before those that scrolled away.
// 4. At most `threads` decodes run at once, which bounds the memory in flight.
// 5. Finished crops (each at most twice its display size) are kept in a second cache of at
//    most `cropCacheBytes`; a request it holds is answered on a thread of its own, after the
//    file was checked to be unchanged, so it never waits behind a decode.

#include "model/faces.h"
#include "util/safe_open.h"

#include <QImage>
#include <QString>
#include <QThreadPool>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <optional>
#include <unordered_map>

namespace tavik {

struct FaceCropOptions {
    int threads = 0; // 0: the machine's cores, at most 4
    qint64 cacheBytes = 64LL << 20;
    qint64 cropCacheBytes = 32LL << 20;
};

class FaceCropService {
public:
    using Options = FaceCropOptions;

    // Called on a worker thread: the id's file, opened as the readers open it; nothing when
    // the library holds no such file, an exception when it cannot be opened.
    using FileOpener = std::function<std::optional<OpenFile>(qint64 fileID)>;
    // Called on a worker thread with the opened file and the smallest long side wanted;
    // nothing (or an exception) when the file gives no picture.
    using Decoder = std::function<std::optional<cv::Mat>(const OpenFile& file, int maxLongSide)>;
    // Called on a worker thread with the picture, or a null image when there is none.
    using Done = std::function<void(QImage)>;

    struct Stats {
        int decodes = 0;
        int dropped = 0; // decodes dropped because every request for them was cancelled
        int cropHits = 0; // requests answered from the crop cache
        qint64 cachedBytes = 0;
        qint64 cachedCropBytes = 0;
    };

    class Ticket {
    public:
        bool cancelled() const { return m_cancelled.load(); }

    private:
        friend class FaceCropService;
        qint64 m_fileID = 0;
        std::atomic<bool> m_cancelled { false };
    };

    // The face indexer's decode (RGB, upright, shrunk on load).
    static Decoder defaultDecoder();

    explicit FaceCropService(FileOpener open, Options options = {}, Decoder decoder = defaultDecoder());
    // Waits for the decodes under way; queued ones are dropped.
    ~FaceCropService();
    FaceCropService(const FaceCropService&) = delete;
    FaceCropService& operator=(const FaceCropService&) = delete;

    // Starts a crop of `fileID` around `box` (the whole photo without one) for a display size
    // of `size`; `done` runs once unless the ticket is cancelled first.
    std::shared_ptr<Ticket> request(qint64 fileID, std::optional<FaceBBox> box, double size, Done done);
    void cancel(const std::shared_ptr<Ticket>& ticket);
    Stats stats() const;
    // Drops both caches (start fresh: the ids will name other files). Decodes under way
    // still answer their requests.
    void clear();

private:
    struct Waiter {
        std::shared_ptr<Ticket> ticket;
        std::optional<FaceBBox> box;
        double size = 0;
        Done done;
    };
    struct Job {
        qint64 fileID = 0;
        int longSide = 0;
        std::list<Waiter> waiters;
        std::chrono::steady_clock::time_point queuedAt;
    };
    // A record's file as it was opened: a decode is reused only for the same record and the
    // same file (ids come back after start fresh, and files change in place).
    struct Source {
        qint64 fileID = 0;
        FileIdentity identity;
        bool operator==(const Source&) const = default;
    };
    struct Cached {
        Source source;
        int longSide = 0; // the size asked of the decoder
        std::shared_ptr<const cv::Mat> image;
    };
    struct CropKey {
        qint64 fileID = 0;
        std::optional<FaceBBox> box;
        double size = 0;
        bool operator==(const CropKey& other) const
        {
            return fileID == other.fileID && size == other.size && box.has_value() == other.box.has_value()
                && (!box
                    || (box->x == other.box->x && box->y == other.box->y && box->w == other.box->w
                        && box->h == other.box->h));
        }
    };
    struct CachedCrop {
        CropKey key;
        Source source;
        QImage image;
    };

    static QImage cut(const cv::Mat& image, const std::optional<FaceBBox>& box, double size);
    // Queues a decode for the waiter (joining one of its file where it can); under the lock.
    void enqueue(Waiter waiter);
    // On the quick thread: the crop cache's picture when the file is unchanged, else a decode.
    void answerFromCrops(CropKey key, Waiter waiter);
    void rememberCrop(const CropKey& key, const Source& source, const QImage& image);
    // True when a bitmap decoded for `decodedAt` serves a crop that needs `need`.
    static bool serves(const cv::Mat& image, int decodedAt, int need);
    void runNext();
    std::shared_ptr<const cv::Mat> cached(const Source& source, int need);
    void remember(const Source& source, int longSide, std::shared_ptr<const cv::Mat> image);
    void answer(qint64 fileID, const std::optional<Source>& source, std::list<Waiter> waiters,
        std::shared_ptr<const cv::Mat> image);

    FileOpener m_open;
    Decoder m_decoder;
    Options m_options;
    QThreadPool m_pool;
    QThreadPool m_quick; // answers from the crop cache

    mutable std::mutex m_mutex;
    std::condition_variable m_gather;
    std::deque<std::shared_ptr<Job>> m_queue; // newest at the back
    std::unordered_map<qint64, std::shared_ptr<Job>> m_queued;
    std::unordered_map<qint64, std::shared_ptr<Job>> m_running;
    std::list<Cached> m_cache; // most recent first
    qint64 m_cachedBytes = 0;
    std::list<CachedCrop> m_crops; // most recent first
    qint64 m_cropBytes = 0;
    Stats m_stats;
};

} // namespace tavik
