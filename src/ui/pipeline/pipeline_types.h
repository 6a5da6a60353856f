#pragma once

namespace tavik {

// Registers the pipeline's presenters under "Tavik.Core"; each view creates its own and
// sets its `app`.
void registerPipelineTypes();

} // namespace tavik
