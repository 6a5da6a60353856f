#include "review_quick_support.h"

#include <QDirIterator>
#include <QtQml>

namespace tavik::test {

void ReviewTestHelper::holdStore(AppState* state)
{
    releaseStore();
    auto gate = std::make_shared<std::binary_semaphore>(0);
    m_gate = gate;
    state->database()->write([gate](Connection&) { gate->acquire(); });
}

void ReviewTestHelper::releaseStore()
{
    if (m_gate)
        m_gate->release();
    m_gate.reset();
}

int ReviewTestHelper::countCopies(const QString& folder) const
{
    int n = 0;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        if (!it.next().endsWith(QStringLiteral(".json")))
            ++n;
    return n;
}

void registerReviewTestHelper()
{
    qmlRegisterSingletonType<ReviewTestHelper>(
        "Tavik.ReviewTest", 1, 0, "ReviewTest", [](QQmlEngine*, QJSEngine*) { return new ReviewTestHelper; });
}

} // namespace tavik::test
