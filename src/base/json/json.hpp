// The one JSON module of the program: values, reading, writing, the debug form and the typed
// decoder and encoder driven by record descriptions. Nothing else parses or writes JSON.
#pragma once

#include "base/json/debug.hpp"
#include "base/json/decode.hpp"
#include "base/json/describe.hpp"
#include "base/json/error.hpp"
#include "base/json/reader.hpp"
#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "base/json/written.hpp"
