// Memory of an apply at scale: the plan of a library of N files (default 1,000,000) built
// and dry-run as the apply sheet's preview does, once held whole in memory and once read
// in pages from its scratch file, each in a process of its own so that its peak resident
// memory (VmHWM) is its own. The library is written straight into a store by a child
// process; its sources do not exist, so the plan takes each file from its recorded path.
//
//   bench_apply_memory [--files N] [--page-size P] [--pages-only]
//
// Built with TAVIK_BENCH_WHOLE_PLAN_ONLY, only the plan held whole is measured: the form
// that compiles against an older tree, for its figure beside these.

#include "engine/plan/applier.h"
#include "engine/plan/plan_builder.h"
#ifndef TAVIK_BENCH_WHOLE_PLAN_ONLY
#include "engine/plan/plan_pages.h"
#endif
#include "large_library.h"

#include <QTemporaryDir>
#include <chrono>

using namespace tavik;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string processor()
{
    QFile f(QStringLiteral("/proc/cpuinfo"));
    if (!f.open(QIODevice::ReadOnly))
        return "?";
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("model name"))
            return line.mid(line.indexOf(':') + 1).trimmed().toStdString();
    }
    return "?";
}

void report(const char* form, double buildSeconds, double drySeconds, const ApplyReport& r)
{
    const largelib::Memory m = largelib::memory();
    std::printf("%s: plan built in %.1f s, dry run %.1f s (%lld files, %lld to copy, %lld pending); peak resident "
                "%.0f MB (goal 400 MB), resident now %.0f MB (%.0f MB anonymous, %.0f MB mapped files); load %s\n",
        form, buildSeconds, drySeconds, qlonglong(r.total), qlonglong(r.copied), qlonglong(r.pending), m.peakMB,
        m.residentMB, m.anonymousMB, m.fileMB, largelib::loadAverage().c_str());
    std::fflush(stdout);
}

// One form in this process: --measure whole|pages <database> <page size>.
int measure(const QString& form, const QString& database, [[maybe_unused]] qsizetype pageSize)
{
    auto db = AppDatabase::open(database);
    const QString out = QFileInfo(database).absolutePath() + QStringLiteral("/organised");
    // The scratch file lies beside the store, as the application keeps it.
    [[maybe_unused]] const QString scratch = QFileInfo(database).absolutePath();
    auto start = Clock::now();
    if (form == u"whole") {
        const Plan plan = PlanBuilder::buildPlan(*db, Thresholds {}, out, true).result();
        const double built = secondsSince(start);
        start = Clock::now();
        const ApplyReport r = Applier::apply(plan, out, *db, true, false, false, {});
        report("plan held whole", built, secondsSince(start), r);
        return 0;
    }
#ifndef TAVIK_BENCH_WHOLE_PLAN_ONLY
    auto plan = db->read([&](Connection& c) {
                      return PlanPages::build(c, Thresholds {}, out, true, pageSize, scratch);
                  }).result();
    const double built = secondsSince(start);
    start = Clock::now();
    const ApplyReport r = Applier::apply(*plan, out, *db, true, false, false, {});
    report(
        QStringLiteral("plan in pages of %1").arg(pageSize).toLocal8Bit().constData(), built, secondsSince(start), r);
    return 0;
#else
    return 1;
#endif
}

qsizetype pageSizeArgument(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--page-size") == 0)
            return std::max<qsizetype>(1, std::atoll(argv[i + 1]));
    }
#ifndef TAVIK_BENCH_WHOLE_PLAN_ONLY
    return PlanPages::kDefaultPageSize;
#else
    return 0;
#endif
}

} // namespace

int main(int argc, char** argv)
{
    if (const int seeded = largelib::runSeedChild(argc, argv); seeded >= 0)
        return seeded;
    if (argc >= 5 && std::strcmp(argv[1], "--measure") == 0) {
        QCoreApplication app(argc, argv);
        return measure(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), std::atoll(argv[4]));
    }
    QCoreApplication app(argc, argv);
    const qint64 files = largelib::filesArgument(argc, argv, 1'000'000);
    const qsizetype pageSize = pageSizeArgument(argc, argv);
    largelib::printMachine();
    std::printf("processor: %s\n", processor().c_str());
    std::fflush(stdout);
    QTemporaryDir work;
    const QString database = work.filePath(QStringLiteral("state.db"));
    largelib::Shape shape;
    shape.count = files;
    if (!largelib::seedInChild(database, shape))
        return 1;
    // --pages-only leaves out the plan held whole (about 1.5 GB at a million files).
    QStringList forms;
    if (!QCoreApplication::arguments().contains(QStringLiteral("--pages-only")))
        forms << QStringLiteral("whole");
#ifndef TAVIK_BENCH_WHOLE_PLAN_ONLY
    forms << QStringLiteral("pages");
#endif
    for (const QString& form : forms) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--measure"), form, database, QString::number(pageSize) });
        if (!child.waitForFinished(-1) || child.exitCode() != 0)
            std::printf("%s: the measuring process failed\n", form.toLocal8Bit().constData());
    }
    return 0;
}
