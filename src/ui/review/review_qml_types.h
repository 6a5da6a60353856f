#pragma once

// Registers the reviewer's and the apply sheet's presenters under Tavik.Core.

namespace tavik {

void registerReviewQmlTypes();

} // namespace tavik
