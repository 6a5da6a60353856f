#pragma once

// The vision-language model runtime in one include.

#include "vlm/runtime/generate.h"
#include "vlm/runtime/model.h"
#include "vlm/runtime/model_configuration.h"
#include "vlm/runtime/model_container.h"
#include "vlm/runtime/model_factory.h"
#include "vlm/runtime/model_registry.h"
#include "vlm/runtime/user_input.h"
#include "vlm/tokenizer/chat_template.h"
#include "vlm/tokenizer/tokenizer.h"
