#pragma once

// What a model family provides: the model that turns a prompt into next-token scores and
// the input processor that turns a user message into the model's input.

#include "vlm/checkpoint/model_config.h"
#include "vlm/runtime/model_configuration.h"
#include "vlm/runtime/user_input.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace tavik::vlm {

class Tokenizer;

// How the key-value cache is kept (no limit and no quantisation is what we use).
struct KVCacheParameters {
    std::optional<int> maxKVSize;
    std::optional<int> kvBits;
    int kvGroupSize = 64;
    int quantizedKVStart = 0;
};

class VLMModel {
public:
    virtual ~VLMModel() = default;
    // Starts a new sequence (forgetting any earlier one), runs the whole prompt with its
    // images and returns the scores over the vocabulary for the token after it. May throw
    // CancelledError when `stop` is requested while it works.
    virtual std::vector<float> prefill(const LMInput& input, const KVCacheParameters& cache, std::stop_token stop) = 0;
    // Appends one generated token to the sequence and returns the scores of the next.
    virtual std::vector<float> next(int32_t token) = 0;
};

class InputProcessor {
public:
    virtual ~InputProcessor() = default;
    // Renders the family's chat prompt, tokenises it and prepares the image.
    virtual LMInput prepare(const UserInput& input) = 0;
};

// Everything a loaded model needs, owned by its container; a body run on the container
// has it to itself.
struct ModelContext {
    ModelConfiguration configuration;
    ModelConfig config;
    std::unique_ptr<VLMModel> model;
    std::unique_ptr<InputProcessor> processor;
    std::shared_ptr<const Tokenizer> tokenizer;
    // Ids that end an answer (config, generation config and tokenizer together).
    std::vector<int32_t> eosTokenIds;
};

} // namespace tavik::vlm
