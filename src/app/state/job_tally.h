#pragma once

// What a scan, a classification or a face detection that ended did not do: the files it
// set out to handle and, of them, how many it did, how many it could not read and how many
// a Stop left. The application state keeps one per job until that job runs again; the hub,
// the people sheet and the log all say it with these texts, so they give the same numbers.

#include "model/faces.h"
#include "model/records.h"

#include <QString>

namespace tavik {

struct JobTally {
    // The files the job set out to handle; a scan's are the files it tried to record.
    qint64 files = 0;
    // Of them, those it did: recorded, labelled, searched for faces.
    qint64 done = 0;
    // A classification's files the model answered without a label that could be read.
    qint64 noLabel = 0;
    // Those that could not be read (a scan: recorded).
    qint64 notRead = 0;
    // Those a Stop left for a later run.
    qint64 left = 0;
    // A scan's paths that could not be read at all: a walk error, or a folder or a link
    // named like a photo.
    qint64 unreadPaths = 0;
    bool stopped = false;

    // Whether there is anything to tell: every file done and nothing else found.
    bool complete() const { return noLabel == 0 && notRead == 0 && left == 0 && unreadPaths == 0; }
    // Whether the log names files or paths of it (those left are named nowhere).
    bool logNamesSome() const { return noLabel > 0 || notRead > 0 || unreadPaths > 0; }

    bool operator==(const JobTally&) const = default;
};

namespace JobTallies {

// From the last progress a job reported. The counts always add up to `files`.
JobTally ofScan(const IngestProgress& end, bool stopped);
JobTally ofClassify(const IngestProgress& end, bool stopped);
JobTally ofFaces(const FaceIndexProgress& end);

// "3 files", "1 path", "1 photo": the count and the word, plural unless it is one.
QString counted(qint64 n, const char* word);

// One sentence per job, empty when the tally is complete:
// "1 of 55 files could not be recorded. 1 path could not be read."
QString scanText(const JobTally& t);
// "Classify: 2 of 6 photos labelled, 4 got no label (the model's answer could not be read)."
QString classifyText(const JobTally& t);
// "Face detection: 47 of 96 photos searched, 2 could not be read, 47 left (stopped)."
QString facesText(const JobTally& t);

} // namespace JobTallies

} // namespace tavik
