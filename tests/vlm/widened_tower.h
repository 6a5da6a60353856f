#pragma once

// A tiny SigLIP checkpoint with its tower made twice as wide and the same function, for
// the tests that need the tower's products quantised: the 16-wide tiny towers are narrower
// than the smallest group (32) the runtime accepts, so none of their products can be.

#include <QString>
#include <QStringList>

namespace tavik::test {

// Writes the checkpoint folder `source` (config.json, model.safetensors) into `target` with
// the tensors under `towerPrefix` doubled in width: every tower activation x becomes [x, x],
// which the doubled heads (of the same size) attend exactly as the original ones, and the
// weights of `readers` (the projector or connector, dense [out, k * hidden], reading k
// tower rows side by side) read it back. The logits stay those of `source`, up to float
// rounding. Every tower tensor must be dense.
void writeWidenedSiglipTower(
    const QString& source, const QString& target, const QString& towerPrefix, const QStringList& readers);

} // namespace tavik::test
