#include "store/schema.h"

#include "store/store_records.h"

namespace tavik::Schema {

namespace {

const char* const kFiles = "CREATE TABLE IF NOT EXISTS files (\n"
                           "  id INTEGER PRIMARY KEY,\n"
                           "  sha256 TEXT UNIQUE NOT NULL,\n"
                           "  source_path TEXT NOT NULL,\n"
                           "  size_bytes INTEGER NOT NULL,\n"
                           "  mtime_ns INTEGER NOT NULL,\n"
                           "  ext TEXT NOT NULL,\n"
                           "  mime TEXT,\n"
                           "  first_seen_at TEXT NOT NULL,\n"
                           "  last_seen_at TEXT NOT NULL,\n"
                           "  missing INTEGER NOT NULL DEFAULT 0,\n"
                           "  folder_hint TEXT,\n"
                           "  duplicate_role TEXT\n"
                           ")";

const char* const kRuns = "CREATE TABLE IF NOT EXISTS runs (\n"
                          "  id INTEGER PRIMARY KEY,\n"
                          "  kind TEXT NOT NULL CHECK(kind IN ('scan','process','apply')),\n"
                          "  started_at TEXT NOT NULL,\n"
                          "  finished_at TEXT,\n"
                          "  model_id TEXT,\n"
                          "  prompt_version TEXT,\n"
                          "  config_json TEXT,\n"
                          "  status TEXT NOT NULL DEFAULT 'running'\n"
                          ")";

const char* const kPredictions
    = "CREATE TABLE IF NOT EXISTS predictions (\n"
      "  id INTEGER PRIMARY KEY,\n"
      "  file_id INTEGER NOT NULL REFERENCES files(id),\n"
      "  run_id INTEGER NOT NULL REFERENCES runs(id),\n"
      "  category TEXT,\n"
      "  sublabel TEXT,\n"
      "  caption TEXT,\n"
      "  date_guess TEXT,\n"
      "  ocr_text TEXT,\n"
      "  confidence REAL,\n"
      "  orientation INTEGER NOT NULL DEFAULT 0,\n"
      "  raw_json TEXT,\n"
      "  exif_json TEXT,\n"
      "  model_id TEXT,\n"
      "  prompt_version TEXT,\n"
      "  created_at TEXT NOT NULL,\n"
      "  status TEXT NOT NULL CHECK(status IN ('ok','vlm_error','parse_error','io_error')),\n"
      "  error TEXT\n"
      ")";

const char* const kReviewActions = "CREATE TABLE IF NOT EXISTS review_actions (\n"
                                   "  id INTEGER PRIMARY KEY,\n"
                                   "  file_id INTEGER NOT NULL REFERENCES files(id),\n"
                                   "  prediction_id INTEGER REFERENCES predictions(id),\n"
                                   "  action TEXT NOT NULL CHECK(action IN ('accept','override','skip','reset')),\n"
                                   "  category TEXT,\n"
                                   "  sublabel TEXT,\n"
                                   "  filename TEXT,\n"
                                   "  notes TEXT,\n"
                                   "  actor TEXT,\n"
                                   "  created_at TEXT NOT NULL\n"
                                   ")";

const char* const kApplyLog = "CREATE TABLE IF NOT EXISTS apply_log (\n"
                              "  id INTEGER PRIMARY KEY,\n"
                              "  file_id INTEGER NOT NULL REFERENCES files(id),\n"
                              "  run_id INTEGER NOT NULL REFERENCES runs(id),\n"
                              "  src_path TEXT NOT NULL,\n"
                              "  dst_path TEXT NOT NULL,\n"
                              "  sidecar_path TEXT,\n"
                              "  op TEXT NOT NULL CHECK(op IN ('copy','skip','collision_resolved')),\n"
                              "  bytes INTEGER,\n"
                              "  sha256_verified INTEGER NOT NULL DEFAULT 0,\n"
                              "  created_at TEXT NOT NULL,\n"
                              "  status TEXT NOT NULL,\n"
                              "  error TEXT,\n"
                              "  UNIQUE(file_id, run_id)\n"
                              ")";

const char* const kFileAliases = "CREATE TABLE IF NOT EXISTS file_aliases (\n"
                                 "  id INTEGER PRIMARY KEY,\n"
                                 "  file_id INTEGER NOT NULL REFERENCES files(id),\n"
                                 "  source_path TEXT NOT NULL,\n"
                                 "  size_bytes INTEGER,\n"
                                 "  mtime_ns INTEGER,\n"
                                 "  first_seen_at TEXT,\n"
                                 "  UNIQUE(file_id, source_path)\n"
                                 ")";

// The token each apply run draws for its temporary names, recorded before its first one,
// and the process that runs it: a later run removes a temporary only when its name
// carries a token recorded here, and only once that run ended or its process is gone.
const char* const kApplyTokens = "CREATE TABLE IF NOT EXISTS apply_tokens (\n"
                                 "  id INTEGER PRIMARY KEY,\n"
                                 "  token TEXT NOT NULL,\n"
                                 "  run_id INTEGER NOT NULL REFERENCES runs(id),\n"
                                 "  owner TEXT NOT NULL\n"
                                 ")";

const char* const kPersons = "CREATE TABLE IF NOT EXISTS persons (\n"
                             "  id INTEGER PRIMARY KEY,\n"
                             "  name TEXT UNIQUE NOT NULL,\n"
                             "  created_at TEXT NOT NULL\n"
                             ")";

const char* const kFaceObservations = "CREATE TABLE IF NOT EXISTS face_observations (\n"
                                      "  id INTEGER PRIMARY KEY,\n"
                                      "  file_id INTEGER NOT NULL REFERENCES files(id),\n"
                                      "  bbox_x REAL NOT NULL,\n"
                                      "  bbox_y REAL NOT NULL,\n"
                                      "  bbox_w REAL NOT NULL,\n"
                                      "  bbox_h REAL NOT NULL,\n"
                                      "  embedding BLOB NOT NULL,\n"
                                      "  element_count INTEGER NOT NULL,\n"
                                      "  detect_quality REAL,\n"
                                      "  created_at TEXT NOT NULL\n"
                                      ")";

const char* const kFaceAssignments
    = "CREATE TABLE IF NOT EXISTS face_assignments (\n"
      "  face_id INTEGER PRIMARY KEY REFERENCES face_observations(id) ON DELETE CASCADE,\n"
      "  person_id INTEGER NOT NULL REFERENCES persons(id) ON DELETE CASCADE,\n"
      "  confidence REAL NOT NULL,\n"
      "  source TEXT NOT NULL CHECK(source IN ('manual','auto','confirmed')),\n"
      "  created_at TEXT NOT NULL\n"
      ")";

QString statement(const char* text)
{
    return QString::fromUtf8(text);
}

// The version of the runtime's arithmetic whose predictions no longer classify their
// files for real: its faults could change the answers of some model types (see
// "addArithmeticVersion").
constexpr const char* kStaleArithmetic = "1";

// Whether successful prediction `q` classifies its file for real: not the stub's, made at
// or after the cut-off, and not of stale arithmetic.
QString realPrediction(const QString& q)
{
    return QStringLiteral("COALESCE(%1.model_id, '') <> 'stub' AND %1.created_at >= '%2'\n"
                          "      AND %1.arithmetic_version IS NOT '%3'")
        .arg(q, QString::fromLatin1(predictionCutoff), QString::fromLatin1(kStaleArithmetic));
}

// The classification a file's successful predictions give it: 2 when one is real, 1 when
// there are only others, 0 without any.
QString classificationOf(const QString& fileID)
{
    return QStringLiteral(
        "CASE\n"
        "    WHEN EXISTS (SELECT 1 FROM predictions q WHERE q.file_id = %1 AND q.status = 'ok'\n"
        "      AND %2) THEN 2\n"
        "    WHEN EXISTS (SELECT 1 FROM predictions q WHERE q.file_id = %1 AND q.status = 'ok') THEN 1\n"
        "    ELSE 0\n"
        "  END")
        .arg(fileID, realPrediction(QStringLiteral("q")));
}

// What one files row adds to the counts.
QString countsOf(const char* row, int sign)
{
    const QString r = QString::fromLatin1(row);
    const QString op = sign > 0 ? QStringLiteral(" + ") : QStringLiteral(" - ");
    return QStringLiteral("present = present%1(%2.missing = 0),\n"
                          "    present_real = present_real%1(%2.missing = 0 AND %2.classified = 2),\n"
                          "    present_any = present_any%1(%2.missing = 0 AND %2.classified > 0)")
        .arg(op, r);
}

// The triggers that keep files.classified as the predictions come and change (the delete
// one is among countDeleteTriggers()). Predictions are only added while the application
// runs: a successful one raises its file's classification, never lowers it. A changed or
// deleted one has it worked out anew.
QStringList classifyTriggers()
{
    return {
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS predictions_classify_insert AFTER INSERT ON predictions\n"
                       "WHEN new.status = 'ok' BEGIN\n"
                       "  UPDATE files SET classified = max(classified,\n"
                       "      CASE WHEN %1\n"
                       "        THEN 2 ELSE 1 END)\n"
                       "  WHERE id = new.file_id;\n"
                       "END")
            .arg(realPrediction(QStringLiteral("new"))),
        QStringLiteral(
            "CREATE TRIGGER IF NOT EXISTS predictions_classify_update\n"
            "AFTER UPDATE OF file_id, status, model_id, created_at, arithmetic_version ON predictions BEGIN\n"
            "  UPDATE files SET classified = %1 WHERE id = old.file_id;\n"
            "  UPDATE files SET classified = %2 WHERE id = new.file_id;\n"
            "END")
            .arg(classificationOf(QStringLiteral("old.file_id")), classificationOf(QStringLiteral("new.file_id"))),
    };
}

// The version of the model runtime's arithmetic beside each prediction's model id. The rows
// from before it of the model types whose answers that arithmetic's faults could change
// (Qwen3.5 and Qwen3.6, Qwen3-VL, Qwen2.5-VL and PaliGemma, by their repository names; LIKE
// ignores ASCII case) are recorded as made with the first version, and no longer classify
// their files for real: the classify job offers those files again (it reads
// idx_files_unclassified, which files.classified keeps), and the classification triggers
// learn the rule. Every other row keeps NULL. The files are found by a partial index that
// only such rows enter.
void addArithmeticVersion(Connection& c)
{
    addColumnIfMissing(c, QStringLiteral("predictions"), QStringLiteral("arithmetic_version"), QStringLiteral("TEXT"));
    c.execute(
        QStringLiteral("UPDATE predictions SET arithmetic_version = ?\n"
                       "WHERE arithmetic_version IS NULL AND COALESCE(model_id, '') <> 'stub'\n"
                       "  AND (model_id LIKE '%qwen3.5%' OR model_id LIKE '%qwen3.6%' OR model_id LIKE '%qwen3-vl%'\n"
                       "    OR model_id LIKE '%qwen2.5-vl%' OR model_id LIKE '%paligemma%')"),
        { QString::fromLatin1(kStaleArithmetic) });
    c.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_pred_stale_arithmetic ON predictions(file_id)\n"
                             "WHERE arithmetic_version = '%1'")
                  .arg(QString::fromLatin1(kStaleArithmetic)));
    for (const char* trigger :
        { "predictions_classify_insert", "predictions_classify_update", "predictions_classify_delete" })
        c.execute(QStringLiteral("DROP TRIGGER IF EXISTS ") + QLatin1String(trigger));
    for (const QString& trigger : classifyTriggers())
        c.execute(trigger);
    c.execute(countDeleteTriggers().at(1));
    c.execute(QStringLiteral("UPDATE files SET classified = %1\n"
                             "WHERE id IN (SELECT file_id FROM predictions INDEXED BY idx_pred_stale_arithmetic\n"
                             "    WHERE arithmetic_version = '%2')")
                  .arg(classificationOf(QStringLiteral("files.id")), QString::fromLatin1(kStaleArithmetic)));
}

void addLibraryCounts(Connection& c)
{
    addColumnIfMissing(
        c, QStringLiteral("files"), QStringLiteral("classified"), QStringLiteral("INTEGER NOT NULL DEFAULT 0"));
    c.execute(QStringLiteral("UPDATE files SET classified = 1\n"
                             "WHERE id IN (SELECT file_id FROM predictions WHERE status = 'ok')"));
    c.execute(QStringLiteral("UPDATE files SET classified = 2\n"
                             "WHERE id IN (SELECT file_id FROM predictions INDEXED BY idx_pred_real_by_file\n"
                             "    WHERE status = 'ok' AND COALESCE(model_id, '') <> 'stub' AND created_at >= ?)"),
        { predictionCutoff });
    c.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS library_counts (\n"
                             "  id INTEGER PRIMARY KEY CHECK(id = 1),\n"
                             "  present INTEGER NOT NULL,\n"
                             "  present_real INTEGER NOT NULL,\n"
                             "  present_any INTEGER NOT NULL,\n"
                             "  alias_groups INTEGER NOT NULL\n"
                             ")"));
    c.execute(
        QStringLiteral("INSERT OR REPLACE INTO library_counts(id, present, present_real, present_any, "
                       "alias_groups)\n"
                       "SELECT 1, COALESCE(SUM(missing = 0), 0), COALESCE(SUM(missing = 0 AND classified = 2), 0),\n"
                       "  COALESCE(SUM(missing = 0 AND classified > 0), 0),\n"
                       "  (SELECT COUNT(DISTINCT file_id) FROM file_aliases)\n"
                       "FROM files"));
    // The present files not classified for real, in id order, with what the classify job
    // reads of them: its list is read from the index alone.
    c.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_files_unclassified\n"
                             "ON files(missing, id, classified, source_path, folder_hint)\n"
                             "WHERE missing = 0 AND classified < 2"));
    c.execute(QStringLiteral("CREATE TRIGGER IF NOT EXISTS files_count_insert AFTER INSERT ON files BEGIN\n"
                             "  UPDATE library_counts SET %1 WHERE id = 1;\n"
                             "END")
                  .arg(countsOf("new", 1)));
    c.execute(
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS files_count_update AFTER UPDATE OF missing, classified ON files\n"
                       "WHEN old.missing IS NOT new.missing OR old.classified IS NOT new.classified BEGIN\n"
                       "  UPDATE library_counts SET %1 WHERE id = 1;\n"
                       "  UPDATE library_counts SET %2 WHERE id = 1;\n"
                       "END")
            .arg(countsOf("old", -1), countsOf("new", 1)));
    for (const QString& trigger : classifyTriggers())
        c.execute(trigger);
    c.execute(QStringLiteral(
        "CREATE TRIGGER IF NOT EXISTS aliases_count_insert AFTER INSERT ON file_aliases\n"
        "WHEN NOT EXISTS (SELECT 1 FROM file_aliases a WHERE a.file_id = new.file_id AND a.id <> new.id)\n"
        "BEGIN\n"
        "  UPDATE library_counts SET alias_groups = alias_groups + 1 WHERE id = 1;\n"
        "END"));
    c.execute(QStringLiteral(
        "CREATE TRIGGER IF NOT EXISTS aliases_count_update AFTER UPDATE OF file_id ON file_aliases\n"
        "WHEN old.file_id IS NOT new.file_id BEGIN\n"
        "  UPDATE library_counts SET alias_groups = alias_groups\n"
        "    + NOT EXISTS (SELECT 1 FROM file_aliases a WHERE a.file_id = new.file_id AND a.id <> new.id)\n"
        "    - NOT EXISTS (SELECT 1 FROM file_aliases a WHERE a.file_id = old.file_id)\n"
        "  WHERE id = 1;\n"
        "END"));
    for (const QString& trigger : countDeleteTriggers())
        c.execute(trigger);
}

} // namespace

QString v1Text()
{
    // Every statement ends with ";", an empty line precedes each CREATE TABLE after the
    // first, and the text ends without a line break.
    return statement(kFiles)
        + QStringLiteral(";\n"
                         "CREATE INDEX IF NOT EXISTS idx_files_path ON files(source_path);\n"
                         "CREATE INDEX IF NOT EXISTS idx_files_missing ON files(missing);\n"
                         "\n")
        + statement(kRuns) + QStringLiteral(";\n\n") + statement(kPredictions)
        + QStringLiteral(";\n"
                         "CREATE INDEX IF NOT EXISTS idx_pred_file_run ON predictions(file_id, run_id);\n"
                         "CREATE INDEX IF NOT EXISTS idx_pred_run_status ON predictions(run_id, status);\n"
                         "\n")
        + statement(kReviewActions)
        + QStringLiteral(";\n"
                         "CREATE INDEX IF NOT EXISTS idx_review_file ON review_actions(file_id, created_at DESC);\n"
                         "\n")
        + statement(kApplyLog) + QStringLiteral(";\n\n") + statement(kFileAliases)
        + QStringLiteral(";\n\n"
                         "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER PRIMARY KEY);");
}

void addColumnIfMissing(Connection& connection, const QString& table, const QString& column, const QString& type)
{
    bool present = false;
    for (const Row& row : connection.fetchAll(QStringLiteral("PRAGMA table_info(") + table + QLatin1Char(')'))) {
        if (row.optionalText(u"name") == column)
            present = true;
    }
    if (!present)
        connection.execute(
            QStringLiteral("ALTER TABLE ") + table + QStringLiteral(" ADD COLUMN ") + column + QLatin1Char(' ') + type);
}

Migrator migrator()
{
    Migrator m;
    m.registerMigration(QStringLiteral("v1"), [](Connection& c) { c.execute(v1Text()); });
    m.registerMigration(QStringLiteral("addFolderHint"), [](Connection& c) {
        addColumnIfMissing(c, QStringLiteral("files"), QStringLiteral("folder_hint"), QStringLiteral("TEXT"));
        addColumnIfMissing(c, QStringLiteral("files"), QStringLiteral("duplicate_role"), QStringLiteral("TEXT"));
    });
    m.registerMigration(QStringLiteral("addFileAliases"), [](Connection& c) { c.execute(statement(kFileAliases)); });
    m.registerMigration(QStringLiteral("addFaceTables"), [](Connection& c) {
        c.execute(statement(kPersons));
        c.execute(statement(kFaceObservations));
        c.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_face_obs_file ON face_observations(file_id)"));
        c.execute(statement(kFaceAssignments));
        c.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_face_asgn_person ON face_assignments(person_id)"));
    });
    // Covering indexes for the reads repeated on every reload: the current prediction of a
    // file (by file, then status and time), and the set of files classified since a cutoff
    // (a range on status and time). Neither changes any stored row.
    m.registerMigration(QStringLiteral("addPredictionLookupIndexes"), [](Connection& c) {
        c.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_pred_file_status "
                                 "ON predictions(file_id, status, created_at, model_id)"));
        c.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_pred_status_created "
                                 "ON predictions(status, created_at, model_id, file_id)"));
    });
    // Indexes for the reads of every reload that still sorted or walked whole tables. The
    // newest successful prediction and the newest review action of a file are the last
    // entries of their file in (file, time) order, rowid last, so they are read without a
    // sort. The successful predictions in file order, with every column the statistics and
    // the text search read: distinct files are counted without a temporary tree, and neither
    // touches a table row. No stored row changes.
    // What the indexes cover is made first where a database from before v1 took its present
    // form lacks it: the review actions' table and the predictions' text columns, as v1 has them.
    m.registerMigration(QStringLiteral("addReloadIndexes"), [](Connection& c) {
        c.execute(statement(kReviewActions));
        addColumnIfMissing(c, QStringLiteral("predictions"), QStringLiteral("sublabel"), QStringLiteral("TEXT"));
        addColumnIfMissing(c, QStringLiteral("predictions"), QStringLiteral("caption"), QStringLiteral("TEXT"));
        c.execute(
            QStringLiteral("CREATE INDEX IF NOT EXISTS idx_pred_newest ON predictions(file_id, status, created_at)"));
        c.execute(
            QStringLiteral("CREATE INDEX IF NOT EXISTS idx_review_newest ON review_actions(file_id, created_at)"));
        c.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_pred_ok_by_file "
                                 "ON predictions(status, file_id, created_at, model_id, sublabel, caption)"));
    });
    // Text search of the captions and sub-labels: a trigram index over predictions, kept by
    // triggers, so a "contains" query finds its candidate rows without reading every text.
    // It only narrows: the list still decides with LIKE on the candidates. Filled from the
    // rows already stored.
    m.registerMigration(QStringLiteral("addPredictionTextSearch"), [](Connection& c) {
        c.execute(QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS predictions_text USING fts5(\n"
                                 "  caption, sublabel,\n"
                                 "  content='predictions', content_rowid='id', tokenize='trigram'\n"
                                 ")"));
        c.execute(
            QStringLiteral("CREATE TRIGGER IF NOT EXISTS predictions_text_insert AFTER INSERT ON predictions BEGIN\n"
                           "  INSERT INTO predictions_text(rowid, caption, sublabel)\n"
                           "  VALUES (new.id, new.caption, new.sublabel);\n"
                           "END"));
        c.execute(predictionTextDeleteTrigger());
        c.execute(
            QStringLiteral("CREATE TRIGGER IF NOT EXISTS predictions_text_update AFTER UPDATE ON predictions BEGIN\n"
                           "  INSERT INTO predictions_text(predictions_text, rowid, caption, sublabel)\n"
                           "  VALUES ('delete', old.id, old.caption, old.sublabel);\n"
                           "  INSERT INTO predictions_text(rowid, caption, sublabel)\n"
                           "  VALUES (new.id, new.caption, new.sublabel);\n"
                           "END"));
        c.execute(QStringLiteral("INSERT INTO predictions_text(predictions_text) VALUES ('rebuild')"));
    });
    // The successful predictions of every model but the stub, in file order, with the time:
    // the files classified since a cut-off come from it in file order, so the files still to
    // classify are found by a merge rather than a look-up per file.
    m.registerMigration(QStringLiteral("addRealPredictionIndex"), [](Connection& c) {
        c.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_pred_real_by_file\n"
                                 "ON predictions(file_id, created_at, status, model_id)\n"
                                 "WHERE status = 'ok' AND COALESCE(model_id, '') <> 'stub'"));
    });
    registerFileIdentity(m);
    // Indexes a library of a million files needs so that recording one file reads a few
    // rows. idx_files_missing holds one value for nearly every row, yet the planner took
    // it over idx_files_path for the scan's look-up of the files at a path: it goes, and
    // the few missing files get a partial index of their own, which nothing but a query
    // for missing files can use. The scan drops the aliases at a path by the path, and the
    // statistics count applied files in file order. No stored row changes.
    m.registerMigration(QStringLiteral("addScaleIndexes"), [](Connection& c) {
        c.execute(statement(kApplyLog)); // missing where a database from before v1 lacks it
        c.execute(QStringLiteral("DROP INDEX IF EXISTS idx_files_missing"));
        c.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_files_gone ON files(missing) WHERE missing <> 0"));
        c.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_aliases_path ON file_aliases(source_path)"));
        c.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_apply_done ON apply_log(file_id, status, op)\n"
                                 "WHERE status = 'ok' AND op IN ('copy','skip')"));
        // The listing's filters find their candidate files from the index alone: by
        // category, and from the text index's prediction ids.
        c.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_pred_category\n"
                                 "ON predictions(category, status, file_id) WHERE status = 'ok'"));
        c.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_pred_ok_by_id\n"
                                 "ON predictions(id, status, file_id) WHERE status = 'ok'"));
    });
    m.registerMigration(QStringLiteral("addLibraryCounts"), [](Connection& c) { addLibraryCounts(c); });
    // Text search of the paths, as of the captions: a trigram index over files, kept by
    // triggers, that gives the files whose path holds a query's pieces in file order,
    // without reading every path. It only narrows; the list decides with LIKE.
    m.registerMigration(QStringLiteral("addPathTextSearch"), [](Connection& c) {
        c.execute(QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS files_path_text USING fts5(\n"
                                 "  source_path,\n"
                                 "  content='files', content_rowid='id', tokenize='trigram'\n"
                                 ")"));
        c.execute(QStringLiteral("CREATE TRIGGER IF NOT EXISTS files_path_text_insert AFTER INSERT ON files BEGIN\n"
                                 "  INSERT INTO files_path_text(rowid, source_path) VALUES (new.id, new.source_path);\n"
                                 "END"));
        c.execute(
            QStringLiteral("CREATE TRIGGER IF NOT EXISTS files_path_text_update AFTER UPDATE OF source_path ON files\n"
                           "WHEN old.source_path IS NOT new.source_path BEGIN\n"
                           "  INSERT INTO files_path_text(files_path_text, rowid, source_path)\n"
                           "  VALUES ('delete', old.id, old.source_path);\n"
                           "  INSERT INTO files_path_text(rowid, source_path) VALUES (new.id, new.source_path);\n"
                           "END"));
        c.execute(pathTextDeleteTrigger());
        c.execute(QStringLiteral("INSERT INTO files_path_text(files_path_text) VALUES ('rebuild')"));
    });
    m.registerMigration(QStringLiteral("addApplyTokens"), [](Connection& c) { c.execute(statement(kApplyTokens)); });
    m.registerMigration(QStringLiteral("addCurrentReadings"), [](Connection& c) { addCurrentReadings(c); });
    // An alias keeps what the scan saw of it and the run that saw it, as its file does, so
    // that a record moved to it is reached as the file there. Aliases recorded before stay
    // NULL until their next scan. No stored row changes.
    m.registerMigration(QStringLiteral("addAliasIdentity"), [](Connection& c) {
        for (const char* column : { "device", "inode", "scan_run" })
            addColumnIfMissing(
                c, QStringLiteral("file_aliases"), QString::fromLatin1(column), QStringLiteral("INTEGER"));
    });
    m.registerMigration(QStringLiteral("addArithmeticVersion"), [](Connection& c) { addArithmeticVersion(c); });
    return m;
}

void registerFileIdentity(Migrator& m)
{
    // What a scan saw of each file besides its size and time (device and inode), and the run
    // that saw it, whose configuration holds the folder the scan started from: whoever reads
    // the file later reaches it from there and checks that it is still the file hashed.
    // Rows recorded before stay NULL until their next scan. No stored row changes.
    m.registerMigration(QStringLiteral("addFileIdentity"), [](Connection& c) {
        addColumnIfMissing(c, QStringLiteral("files"), QStringLiteral("device"), QStringLiteral("INTEGER"));
        addColumnIfMissing(c, QStringLiteral("files"), QStringLiteral("inode"), QStringLiteral("INTEGER"));
        addColumnIfMissing(c, QStringLiteral("files"), QStringLiteral("scan_run"), QStringLiteral("INTEGER"));
    });
}

const QStringList& tableNames()
{
    static const QStringList names {
        QStringLiteral("files"),
        QStringLiteral("runs"),
        QStringLiteral("predictions"),
        QStringLiteral("review_actions"),
        QStringLiteral("apply_log"),
        QStringLiteral("file_aliases"),
        QStringLiteral("schema_version"),
        QStringLiteral("persons"),
        QStringLiteral("face_observations"),
        QStringLiteral("face_assignments"),
        QStringLiteral("library_counts"),
        QStringLiteral("apply_tokens"),
    };
    return names;
}

const QStringList& indexNames()
{
    static const QStringList names {
        QStringLiteral("idx_files_path"),
        QStringLiteral("idx_pred_file_run"),
        QStringLiteral("idx_pred_run_status"),
        QStringLiteral("idx_review_file"),
        QStringLiteral("idx_face_obs_file"),
        QStringLiteral("idx_face_asgn_person"),
        QStringLiteral("idx_pred_file_status"),
        QStringLiteral("idx_pred_status_created"),
        QStringLiteral("idx_pred_newest"),
        QStringLiteral("idx_review_newest"),
        QStringLiteral("idx_pred_ok_by_file"),
        QStringLiteral("idx_pred_real_by_file"),
        QStringLiteral("idx_files_gone"),
        QStringLiteral("idx_aliases_path"),
        QStringLiteral("idx_apply_done"),
        QStringLiteral("idx_pred_category"),
        QStringLiteral("idx_pred_ok_by_id"),
        QStringLiteral("idx_files_unclassified"),
        QStringLiteral("idx_files_current"),
        QStringLiteral("idx_pred_stale_arithmetic"),
    };
    return names;
}

QStringList countDeleteTriggers()
{
    return {
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS files_count_delete AFTER DELETE ON files BEGIN\n"
                       "  UPDATE library_counts SET %1 WHERE id = 1;\n"
                       "END")
            .arg(countsOf("old", -1)),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS predictions_classify_delete AFTER DELETE ON predictions\n"
                       "WHEN old.status = 'ok' BEGIN\n"
                       "  UPDATE files SET classified = %1 WHERE id = old.file_id;\n"
                       "END")
            .arg(classificationOf(QStringLiteral("old.file_id"))),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS aliases_count_delete AFTER DELETE ON file_aliases\n"
                       "WHEN NOT EXISTS (SELECT 1 FROM file_aliases a WHERE a.file_id = old.file_id) BEGIN\n"
                       "  UPDATE library_counts SET alias_groups = alias_groups - 1 WHERE id = 1;\n"
                       "END"),
    };
}

const QStringList& countDeleteTriggerNames()
{
    static const QStringList names { QStringLiteral("files_count_delete"),
        QStringLiteral("predictions_classify_delete"), QStringLiteral("aliases_count_delete") };
    return names;
}

QString pathTextDeleteTrigger()
{
    return QStringLiteral("CREATE TRIGGER IF NOT EXISTS files_path_text_delete AFTER DELETE ON files BEGIN\n"
                          "  INSERT INTO files_path_text(files_path_text, rowid, source_path)\n"
                          "  VALUES ('delete', old.id, old.source_path);\n"
                          "END");
}

QString predictionTextDeleteTrigger()
{
    return QStringLiteral("CREATE TRIGGER IF NOT EXISTS predictions_text_delete AFTER DELETE ON predictions BEGIN\n"
                          "  INSERT INTO predictions_text(predictions_text, rowid, caption, sublabel)\n"
                          "  VALUES ('delete', old.id, old.caption, old.sublabel);\n"
                          "END");
}

const QStringList& textSearchTableNames()
{
    static const QStringList names {
        QStringLiteral("predictions_text"),
        QStringLiteral("predictions_text_config"),
        QStringLiteral("predictions_text_data"),
        QStringLiteral("predictions_text_docsize"),
        QStringLiteral("predictions_text_idx"),
        QStringLiteral("files_path_text"),
        QStringLiteral("files_path_text_config"),
        QStringLiteral("files_path_text_data"),
        QStringLiteral("files_path_text_docsize"),
        QStringLiteral("files_path_text_idx"),
    };
    return names;
}

} // namespace tavik::Schema
