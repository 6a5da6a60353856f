#pragma once

// The statements the application repeats, in one place: the scan's writes, the reloads,
// the reviewer's, the people sheet's and the apply log's. The store runs exactly these
// texts, and the benchmark and the plan test EXPLAIN the same ones, so a statement and the
// index it is meant to be planned on cannot drift apart.

#include "model/records.h"
#include "store/sqlite/sql_value.h"

#include <QList>
#include <QString>
#include <optional>

namespace tavik::Statements {

struct Statement {
    QString sql;
    SqlArgs args;
};

// --- Recording a file (one upsertFile) ---

inline constexpr char kFileByHash[] = "SELECT id FROM files WHERE sha256 = ?";
inline constexpr char kInsertFile[] = "INSERT INTO files(sha256, source_path, size_bytes, mtime_ns, ext, mime,\n"
                                      "                  first_seen_at, last_seen_at, folder_hint)\n"
                                      "VALUES (?,?,?,?,?,?,?,?,?)";
inline constexpr char kFilePath[] = "SELECT source_path FROM files WHERE id = ?";
inline constexpr char kRefreshFile[] = "UPDATE files SET mtime_ns=?, last_seen_at=?, missing=0,\n"
                                       "    folder_hint=COALESCE(?, folder_hint)\n"
                                       "WHERE id=?";
inline constexpr char kInsertAlias[] = "INSERT INTO file_aliases(file_id, source_path,\n"
                                       "    size_bytes, mtime_ns, first_seen_at)\n"
                                       "VALUES (?,?,?,?,?)\n"
                                       "ON CONFLICT(file_id, source_path) DO NOTHING";
inline constexpr char kTouchFile[] = "UPDATE files SET last_seen_at=?, missing=0 WHERE id=?";
// Letting go of a path another content now holds.
inline constexpr char kDropAliasesAtPath[] = "DELETE FROM file_aliases WHERE source_path=? AND file_id<>?";
inline constexpr char kOtherFilesAtPath[] = "SELECT id FROM files WHERE source_path=? AND id<>? AND missing=0";
inline constexpr char kFirstAlias[] = "SELECT id FROM file_aliases WHERE file_id=?\n"
                                      "ORDER BY length(source_path), id LIMIT 1";
inline constexpr char kMarkMissing[] = "UPDATE files SET missing=1 WHERE id=?";
// The record takes the alias's identity and scan run too: an alias seen by no scan since
// they were kept leaves them unknown, and the record is then checked by its content.
inline constexpr char kMoveToAlias[]
    = "UPDATE files SET\n"
      "    source_path=(SELECT source_path FROM file_aliases WHERE id=?1),\n"
      "    size_bytes=COALESCE((SELECT size_bytes FROM file_aliases WHERE id=?1), size_bytes),\n"
      "    mtime_ns=COALESCE((SELECT mtime_ns FROM file_aliases WHERE id=?1), mtime_ns),\n"
      "    device=(SELECT device FROM file_aliases WHERE id=?1),\n"
      "    inode=(SELECT inode FROM file_aliases WHERE id=?1),\n"
      "    scan_run=(SELECT scan_run FROM file_aliases WHERE id=?1)\n"
      "WHERE id=?2";
inline constexpr char kDeleteAlias[] = "DELETE FROM file_aliases WHERE id=?";
// Around each file of a batch of them (upsertFiles).
inline constexpr char kSavepointFile[] = "SAVEPOINT sighting";
inline constexpr char kReleaseFile[] = "RELEASE sighting";
inline constexpr char kRollbackFile[] = "ROLLBACK TO sighting";
inline constexpr char kSetDuplicateRole[] = "UPDATE files SET duplicate_role=? WHERE id=?";

// What the scan saw of a file it hashed, and reading it back for whoever opens the file
// later; both by rowid.
inline constexpr char kRecordIdentity[] = "UPDATE files SET device=?, inode=?, size_bytes=?, mtime_ns=?, scan_run=?\n"
                                          "WHERE id=? AND source_path=?";
// The same for a file seen at one of its aliases.
inline constexpr char kRecordAliasIdentity[]
    = "UPDATE file_aliases SET device=?, inode=?, size_bytes=?, mtime_ns=?, scan_run=?\n"
      "WHERE file_id=? AND source_path=?";
inline constexpr char kRecordedFile[] = "SELECT f.source_path, f.size_bytes, f.mtime_ns, f.device, f.inode,\n"
                                        "       f.sha256, f.scan_run, r.config_json\n"
                                        "FROM files f LEFT JOIN runs r ON r.id = f.scan_run\n"
                                        "WHERE f.id = ?";
// A file recorded before identities were kept, once shown to be the file recorded; only
// while no scan has recorded it meanwhile.
inline constexpr char kRootRecordedBefore[]
    = "UPDATE files SET device=?, inode=?, size_bytes=?, mtime_ns=?, scan_run=?\n"
      "WHERE id=? AND source_path=? AND device IS NULL AND inode IS NULL AND scan_run IS NULL";
// The folders scans started from, newest first.
inline constexpr char kScanRoots[] = "SELECT id, config_json FROM runs\n"
                                     "WHERE kind = 'scan' AND config_json IS NOT NULL\n"
                                     "ORDER BY id DESC";
// The same for a record the library still holds: a missing one's path may name another file now.
inline constexpr char kPresentRecordedFile[] = "SELECT f.source_path, f.size_bytes, f.mtime_ns, f.device, f.inode,\n"
                                               "       f.sha256, f.scan_run, r.config_json\n"
                                               "FROM files f LEFT JOIN runs r ON r.id = f.scan_run\n"
                                               "WHERE f.id = ? AND f.missing = 0";

// --- Classifying, reviewing, applying ---

inline constexpr char kInsertPrediction[]
    = "INSERT INTO predictions(\n"
      "    file_id, run_id, category, sublabel, caption, date_guess, ocr_text,\n"
      "    confidence, orientation, raw_json, exif_json, model_id, prompt_version,\n"
      "    created_at, status, error, arithmetic_version\n"
      ")\n"
      "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
// Timestamps have whole seconds: the id breaks a tie within one second.
inline constexpr char kNewestPrediction[] = "SELECT id FROM predictions WHERE file_id=? AND status='ok' "
                                            "ORDER BY created_at DESC, id DESC LIMIT 1";
inline constexpr char kInsertReview[]
    = "INSERT INTO review_actions(file_id, prediction_id, action, category, sublabel,\n"
      "                            filename, notes, actor, created_at)\n"
      "VALUES (?,?,?,?,?,?,?,?,?)";
inline constexpr char kLogApply[] = "INSERT INTO apply_log(\n"
                                    "    file_id, run_id, src_path, dst_path, sidecar_path, op,\n"
                                    "    bytes, sha256_verified, created_at, status, error)\n"
                                    "VALUES (?,?,?,?,?,?,?,?,?,?,?)\n"
                                    "ON CONFLICT(file_id, run_id) DO NOTHING";

// --- Faces and people ---

inline constexpr char kFilesNeedingFaceIndex[] = "SELECT f.id, f.source_path FROM files f\n"
                                                 "LEFT JOIN face_observations o ON o.file_id = f.id\n"
                                                 "WHERE f.missing = 0 AND o.id IS NULL\n"
                                                 "ORDER BY f.id";
inline constexpr char kInsertFaceSentinel[]
    = "INSERT INTO face_observations\n"
      "  (file_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, element_count, created_at)\n"
      "VALUES (?, 0, 0, 0, 0, ?, 0, ?)";
inline constexpr char kInsertFace[] = "INSERT INTO face_observations\n"
                                      "  (file_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding,\n"
                                      "   element_count, detect_quality, created_at)\n"
                                      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
// The faces are walked and each file looked up by id (CROSS JOIN keeps that order): a
// library holds far more files than faces.
inline constexpr char kAllFaces[] = "SELECT o.id, o.file_id, o.bbox_x, o.bbox_y, o.bbox_w, o.bbox_h,\n"
                                    "       o.embedding, o.element_count, o.detect_quality,\n"
                                    "       a.person_id, a.source, a.confidence\n"
                                    "FROM face_observations o\n"
                                    "CROSS JOIN files f ON f.id = o.file_id\n"
                                    "LEFT JOIN face_assignments a ON a.face_id = o.id\n"
                                    "WHERE o.element_count > 0 AND f.missing = 0";
inline constexpr char kFacesOfFile[] = "SELECT o.id, o.bbox_x, o.bbox_y, o.bbox_w, o.bbox_h,\n"
                                       "       o.embedding, o.element_count, o.detect_quality,\n"
                                       "       a.person_id, a.source, a.confidence\n"
                                       "FROM face_observations o\n"
                                       "LEFT JOIN face_assignments a ON a.face_id = o.id\n"
                                       "WHERE o.file_id = ? AND o.element_count > 0";
inline constexpr char kFilesOfPerson[] = "SELECT DISTINCT o.file_id\n"
                                         "FROM face_observations o\n"
                                         "JOIN face_assignments a ON a.face_id = o.id\n"
                                         "JOIN files f ON f.id = o.file_id\n"
                                         "WHERE a.person_id = ? AND f.missing = 0\n"
                                         "ORDER BY o.file_id";
inline constexpr char kPersonByName[] = "SELECT id FROM persons WHERE name = ? COLLATE NOCASE";
inline constexpr char kAssignFace[]
    = "INSERT INTO face_assignments (face_id, person_id, confidence, source, created_at)\n"
      "VALUES (?, ?, ?, ?, ?)\n"
      "ON CONFLICT(face_id) DO UPDATE SET\n"
      "  person_id = excluded.person_id,\n"
      "  confidence = excluded.confidence,\n"
      "  source = excluded.source,\n"
      "  created_at = excluded.created_at";
inline constexpr char kUnassignFace[] = "DELETE FROM face_assignments WHERE face_id = ?";
inline constexpr char kMoveAssignments[] = "UPDATE face_assignments SET person_id = ? WHERE person_id = ?";
inline constexpr char kDeletePerson[] = "DELETE FROM persons WHERE id = ?";

// --- Reloads ---

// The two joins that give each row of `files f` its current prediction `p` (its newest
// successful one, which is one made at or after the cut-off whenever the file has such a
// one) and its newest review action `r`. They take no arguments. Shared with the plan
// builder, so the list and the plan always agree on which rows are current.
QString currentPredictionAndReviewJoins();

Statement libraryListing(const Filter& filter, bool capped = true);
// Their columns, in order: total, real, any and groups; applied.
QList<Statement> libraryStats();
// Every file with aliases joined to them, by hash then alias id.
Statement duplicateMembers();
// A page of them: the contents with aliases after `afterHash`, at most `limit`, and the
// aliases of one of them (`fileID`).
QList<Statement> duplicateGroupsPage(const QString& afterHash, int limit, qint64 fileID);
Statement filesNeedingClassification(bool skipStub);
// The present files (of the category, when one is given) grouped by their current review
// action, confidence and orientation.
Statement currentReadingCounts(const std::optional<QString>& category = std::nullopt);
Statement listPersons();

} // namespace tavik::Statements
