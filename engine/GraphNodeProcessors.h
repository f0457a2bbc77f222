// The one place where each node kind's processor is created.
#pragma once

#include "engine/CKavelProcessor.h"

#include <memory>

// A new processor for a node of kind 0 (file player), 2 (equaliser) or 4 (output
// stage), with its one-time set-up done; null for every other kind. Message
// thread.
std::unique_ptr<CKavelProcessor> createGraphNodeProcessor (int kind);
