/*
 * Turns one HubSnapshot into everything the hub draws, with no state of its own: which content
 * fills the page, the mascot's action and its status line, the classify estimate, the five cards
 * with their enabling and recommended mark, the four counters and the two problem texts. The
 * presenter calls each function with a freshly built snapshot. content, robotAction,
 * failedJobMessage and jobProblems all first ask whether a scan or classification task is live, so
 * a phase left behind by an ended job changes nothing. jobProblems calls failedJobMessage so that
 * the same thing is not said twice.
 */
#include "ui/hub/hub_rules.h"

#include "ui/format/number_text.h"

#include <QStringList>
#include <cmath>

namespace tavik::HubRules {
namespace {

bool jobLive(const HubSnapshot& s)
{
    // Only the task flags count here; hubBusy and the ingest phase can outlive a job.
    return s.scanRunning || s.classifyRunning;
}

// Walking and Hashing both belong to the scan; Classifying is tested separately by the callers.
bool scanPhase(IngestPhase phase)
{
    return phase == IngestPhase::Walking || phase == IngestPhase::Hashing;
}

QString num(qint64 n)
{
    return QString::number(n);
}

} // namespace

// A failed job leaves its phase behind; only a job that still runs may put its card (or
// the mascot's busy state) on screen, or its Stop would stop nothing.
HubContent content(const HubSnapshot& s)
{
    if (!jobLive(s))
        return HubContent::CardPage;
    // hubBusy is checked before the phase, but once a job is live either one alone selects the
    // card.
    if (s.hubBusy == HubAction::Classify || s.ingest.phase == IngestPhase::Classifying)
        return HubContent::ClassifyJob;
    if (s.hubBusy == HubAction::Scan || scanPhase(s.ingest.phase))
        return HubContent::ScanJob;
    return HubContent::CardPage;
}

// Tests the scan first, the content choice tests the classify first: a scan started while
// classify still reports shows the classify card under a scanning mascot.
RobotAction robotAction(const HubSnapshot& s)
{
    const bool live = jobLive(s);
    if (live && (s.hubBusy == HubAction::Scan || scanPhase(s.ingest.phase)))
        return RobotAction::Scanning;
    if (live && (s.hubBusy == HubAction::Classify || s.ingest.phase == IngestPhase::Classifying))
        return RobotAction::Classifying;
    // The state marks no apply as busy; the running apply itself counts.
    if (s.hubBusy == HubAction::Apply || s.applyRunning)
        return RobotAction::Applying;
    // Done needs every file to carry a real-model label, and stub labels don't count; an empty
    // library stays Idle rather than Done.
    if (s.stats.totalFiles > 0 && s.stats.classifiedReal == s.stats.totalFiles)
        return RobotAction::Done;
    return RobotAction::Idle;
}

QString statusLine(RobotAction action)
{
    switch (action) {
    case RobotAction::Scanning:
        return QStringLiteral("Walking and hashing files…");
    case RobotAction::Classifying:
        return QStringLiteral("Sorting photos with the model…");
    case RobotAction::Applying:
        return QStringLiteral("Copying into the organized folder…");
    case RobotAction::Done:
        return QStringLiteral("All sorted!");
    case RobotAction::Idle:
        break;
    }
    return QStringLiteral("Ready when you are.");
}

// Plain case-sensitive substring tests in this order: "12b" wins over "27b" and "8B".
double secondsPerPhoto(bool stub, const QString& modelID)
{
    // The stub's 0.05 seconds make even 1000 pending files read as "~50 sec".
    if (stub)
        return 0.05;
    if (modelID.contains(QLatin1String("12b")))
        return 5;
    if (modelID.contains(QLatin1String("27b")))
        return 12;
    if (modelID.contains(QLatin1String("8B")))
        return 4;
    return 1.5;
}

QString classifyEta(qint64 pending, bool stub, const QString& modelID)
{
    if (pending < 1)
        return QStringLiteral("Nothing pending");
    // Example: 30 pending photos with a model id containing "12b" give 5 × 30 = 150 seconds; that
    // is under an hour, so the text is "~2 min" (150 / 60 = 2.5, truncated).
    const double total = secondsPerPhoto(stub, modelID) * double(pending);
    // Seconds and minutes are truncated, not rounded: 59.9 seconds give "~59 sec" and 119 seconds
    // give "~1 min".
    if (total < 60)
        return QStringLiteral("~%1 sec").arg(num(qint64(std::trunc(total))));
    if (total < 3600)
        return QStringLiteral("~%1 min").arg(num(qint64(std::trunc(total / 60))));
    // Example: 1000 pending photos with "12b" give 5000 seconds, and 5000 / 3600 ≈ 1.39 hours goes
    // to NumberText::fixed with one decimal.
    return QStringLiteral("~%1 hr").arg(NumberText::fixed(total / 3600, 1));
}

QString peopleSubtitle(const QList<Person>& persons)
{
    if (persons.isEmpty())
        return QStringLiteral("Run face detection, then label one person to find more matches.");
    // Faces are summed over all persons, but only the first three names in list order are shown,
    // and more than three persons add an ellipsis. Example: four persons with 2, 3, 1 and 5 faces
    // give "4 tagged · 11 faces (", then the first three names and "…)".
    qint64 faces = 0;
    QStringList names;
    for (const Person& p : persons) {
        faces += p.faceCount;
        if (names.size() < 3)
            names.append(p.name);
    }
    const QString more = persons.size() > 3 ? QStringLiteral("…") : QString();
    return QStringLiteral("%1 tagged · %2 faces (%3%4)")
        .arg(num(persons.size()), num(faces), names.join(QStringLiteral(", ")), more);
}

QList<HubCard> cards(const HubSnapshot& s)
{
    const auto& st = s.stats;
    // Unclassified and stub-classified files both still need a real-model label, so the classify
    // card counts u + b as pending.
    const qint64 u = st.unclassified, b = st.classifiedStub, r = st.classifiedReal, g = st.duplicateGroups,
                 t = st.totalFiles;
    QList<HubCard> list;

    HubCard classify;
    classify.kind = HubCardKind::Classify;
    classify.icon = QStringLiteral("wand.and.stars");
    classify.title = QStringLiteral("Classify with model");
    classify.subtitle = (u > 0 || b > 0) ? QStringLiteral("%1 photos still need a real-model label.").arg(num(u + b))
                                         : QStringLiteral("Everything is classified.");
    classify.eta = classifyEta(u + b, s.classifierIsStub, s.modelID);
    // Enabling follows u + b, so a library labeled only by the stub keeps the classify card
    // enabled.
    classify.enabled = u + b > 0;
    classify.modelLabel = s.classifierIsStub ? QStringLiteral("stub") : s.modelID;
    list.append(classify);

    HubCard dedupe;
    dedupe.kind = HubCardKind::Dedupe;
    dedupe.icon = QStringLiteral("square.on.square");
    dedupe.title = QStringLiteral("Find duplicates");
    dedupe.subtitle = g == 0
        ? QStringLiteral("No duplicate groups yet.")
        : QStringLiteral("%1 duplicate group%2 found.").arg(num(g), g == 1 ? QString() : QStringLiteral("s"));
    dedupe.eta = QStringLiteral("Fast (hash-based)");
    // Dedupe and People need only some files in the library; Review and Apply need at least one
    // real-model label.
    dedupe.enabled = t > 0;
    list.append(dedupe);

    HubCard review;
    review.kind = HubCardKind::Review;
    review.icon = QStringLiteral("checkmark.circle");
    review.title = QStringLiteral("Review what's classified");
    review.subtitle = r >= 1 ? QStringLiteral("%1 photos labeled — open the focus reviewer.").arg(num(r))
                             : QStringLiteral("Nothing real-classified yet.");
    review.eta = QStringLiteral("As long as you want");
    review.enabled = r > 0;
    list.append(review);

    HubCard apply;
    apply.kind = HubCardKind::Apply;
    apply.icon = QStringLiteral("checkmark.seal");
    apply.title = QStringLiteral("Apply to organized folder");
    apply.subtitle = r >= 1 ? QStringLiteral("Copy + rotate %1 photos into the destination.").arg(num(r))
                            : QStringLiteral("Need to classify first.");
    apply.eta = QStringLiteral("Fast (file copy)");
    apply.enabled = r > 0;
    list.append(apply);

    HubCard people;
    people.kind = HubCardKind::People;
    people.icon = QStringLiteral("person.2.crop.square.stack");
    people.title = s.persons.isEmpty() ? QStringLiteral("Identify people") : QStringLiteral("People");
    people.subtitle = peopleSubtitle(s.persons);
    people.eta = QStringLiteral("Vision (on-device)");
    people.enabled = t > 0;
    list.append(people);

    // Only four choices map to a card: the People card is never marked, and with None no card is
    // marked.
    std::optional<HubCardKind> marked;
    switch (s.recommended) {
    case AppState::HubChoice::Classify:
        marked = HubCardKind::Classify;
        break;
    case AppState::HubChoice::Dedupe:
        marked = HubCardKind::Dedupe;
        break;
    case AppState::HubChoice::Review:
        marked = HubCardKind::Review;
        break;
    case AppState::HubChoice::Apply:
        marked = HubCardKind::Apply;
        break;
    case AppState::HubChoice::None:
        break;
    }
    // Comparing the optional with each card's kind marks at most one card; an empty optional
    // matches none.
    for (HubCard& card : list)
        card.recommended = marked == card.kind;
    return list;
}

QList<HubCounter> counters(const AppDatabase::LibraryStats& st)
{
    // The list order fixes the view's counter order. Index 1 is CLASSIFIED, and the stub hint
    // below relies on that.
    QList<HubCounter> list {
        { st.totalFiles, QStringLiteral("FOUND"), std::nullopt },
        { st.classifiedReal, QStringLiteral("CLASSIFIED"), std::nullopt },
        { st.duplicateGroups, QStringLiteral("DUPE GROUPS"), std::nullopt },
        { st.applied, QStringLiteral("APPLIED"), std::nullopt },
    };
    // Example: 3 stub labels add "(+3 stub)" under CLASSIFIED, whose value counts real-model
    // labels only.
    if (st.classifiedStub >= 1)
        list[1].hint = QStringLiteral("(+%1 stub)").arg(num(st.classifiedStub));
    return list;
}

std::optional<QString> failedJobMessage(const HubSnapshot& s)
{
    if (jobLive(s))
        return std::nullopt;
    // A message starting with "Error: " takes precedence and is returned whole; the answers check
    // below runs only when there is no such message.
    if (s.ingest.message.startsWith(QLatin1String("Error: ")))
        return s.ingest.message;
    // Otherwise the files would only read as still needing a label, and nothing would say
    // that the model is the problem.
    const AnswerQueries::ClassifyAnswers& a = s.answers;
    // This fires only when none of the newest classification's answers could be read; a run with
    // some readable answers leaves it empty. Example: 12 unreadable out of 12 gives "12 of 12
    // photos got no label."
    if (!a.anyReadable && a.unreadable > 0)
        return QStringLiteral("The model's answers could not be read: %1 of %2 photos got no label.")
            .arg(num(a.unreadable))
            .arg(num(a.total));
    return std::nullopt;
}

std::optional<QString> jobProblems(const HubSnapshot& s)
{
    if (jobLive(s))
        return std::nullopt;
    QStringList lines;
    bool logged = false;
    // Skips a tally that is absent (that job did not run this session) or that reports itself
    // complete. logged becomes true once any added tally's log names some of its items.
    const auto add = [&](const std::optional<JobTally>& tally, QString (*text)(const JobTally&)) {
        if (!tally || tally->complete())
            return;
        lines << text(*tally);
        logged = logged || tally->logNamesSome();
    };
    add(s.scanTally, &JobTallies::scanText);
    // Where the card page already says that none of the model's answers could be read, a
    // classification that left nothing else undone adds no line of its own.
    const std::optional<QString> failed = failedJobMessage(s);
    // failedJobMessage must have returned the answers text rather than an "Error: " text, and the
    // classify tally must have nothing unread and nothing left over; otherwise the classify line
    // is still added.
    const bool saidAlready = failed && !failed->startsWith(QLatin1String("Error: ")) && s.classifyTally
        && s.classifyTally->notRead == 0 && s.classifyTally->left == 0;
    if (!saidAlready)
        add(s.classifyTally, &JobTallies::classifyText);
    add(s.faceTally, &JobTallies::facesText);
    if (lines.isEmpty())
        return std::nullopt;
    // The pointer to the log is appended once, to the last line only, whichever jobs put a line
    // above it.
    if (logged)
        lines.last() += QStringLiteral(" The log names each one.");
    return lines.join(u'\n');
}

} // namespace tavik::HubRules
