// The folders the library's scans started from, which an output folder must stay out of.

#include "store/app_database.h"

namespace tavik {

QFuture<QStringList> AppDatabase::scanRoots()
{
    return read([](Connection& c) {
        QStringList roots;
        // Each root once, at the place of its newest run; runs of versions that kept no
        // root have none and add nothing.
        c.forEachRow(QStringLiteral("SELECT json_extract(config_json, '$.root') AS root FROM runs\n"
                                    "WHERE kind = 'scan' AND json_valid(config_json)\n"
                                    "GROUP BY root HAVING root IS NOT NULL AND root <> ''\n"
                                    "ORDER BY MAX(id) DESC"),
            {}, [&](const Row& row) {
                if (auto root = row.optionalText(u"root"))
                    roots.append(*root);
                return true;
            });
        return roots;
    });
}

} // namespace tavik
