#pragma once

// The rename step: how many files go to each category folder, sample names of the first
// files as apply will write them, and the ways out (accept the open decisions, review one
// by one, skip).

#include "ui/pipeline/app_presenter.h"

#include <QFutureWatcher>
#include <QHash>
#include <QVariantList>

namespace tavik {

struct Plan;

class RenameStep : public AppPresenter {
    Q_OBJECT
    // One map per category tile: label, count.
    Q_PROPERTY(QVariantList tiles READ tiles NOTIFY changed)
    // One map per sample row: fileID, fileName, path.
    Q_PROPERTY(QVariantList samples READ samples NOTIFY changed)
    Q_PROPERTY(QString acceptTitle READ acceptTitle NOTIFY changed)
    Q_PROPERTY(bool acceptEnabled READ acceptEnabled NOTIFY changed)
    // Why "Accept all" recorded nothing; empty otherwise.
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)

public:
    struct CategoryCount {
        QString label;
        qsizetype count = 0;
        bool operator==(const CategoryCount&) const = default;
    };
    struct Sample {
        qint64 fileID = 0;
        QString fileName;
        QString path;
        bool operator==(const Sample&) const = default;
    };

    static constexpr int kPreviewItems = 8;
    static constexpr int kSampleRows = 6;
    // Above this many files the samples keep the names made per file: the plan of every
    // file (several hundred bytes each, a gigabyte at a million) would be built for a
    // handful of rows, and the store's thread kept from the reloads for seconds.
    static constexpr qint64 kPlanPreviewFiles = 50000;

    explicit RenameStep(QObject* parent = nullptr);
    ~RenameStep() override;

    // The thirteen categories in tile order, each counted under its stored text exactly;
    // no category counts as "other", an unknown text (or another case) in no tile.
    static QList<CategoryCount> countByCategory(const QList<LibraryItem>& items);
    // The destination the plan gives the item, relative to the output folder, before a
    // collision with another file's name is numbered.
    static QString samplePath(const LibraryItem& item);

    QVariantList tiles() const;
    QList<Sample> sampleList() const { return m_samples; }
    QVariantList samples() const;
    // Every file of the library, whatever its decision or review state (the action accepts
    // those without a review action and not skipped, then completes the step); off for an
    // empty library.
    qint64 libraryCount() const;
    QString acceptTitle() const;
    bool acceptEnabled() const;
    QString errorText() const;

    Q_INVOKABLE void acceptAll();
    Q_INVOKABLE void review();
    Q_INVOKABLE void skip();

Q_SIGNALS:
    // The samples now carry the names of a built plan (collision numbers, back sides).
    void samplesFromPlan();

protected:
    void watch(AppState& app) override;
    void recompute() override;
    void attached() override;

private:
    void takePreview();
    // The planned destination of each sample file the plan holds.
    void applyPlan(const QHash<qint64, QString>& destinations);

    QList<CategoryCount> m_counts;
    QList<Sample> m_samples;
    QFutureWatcher<QHash<qint64, QString>>* m_planWatcher = nullptr;
};

} // namespace tavik
