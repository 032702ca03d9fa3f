/// @file
/// Everything corvex offers: instruction words, tile exchange plans, host packets and programs,
/// exchange phases, collectives, the diagnostics facility, reading words back as text and as
/// timelines, and running exchange programs on tile memories.
#pragma once

#include "corvex/collectives.hpp"
#include "corvex/diagnostics.hpp"
#include "corvex/disassembly.hpp"
#include "corvex/emulator.hpp"
#include "corvex/error.hpp"
#include "corvex/exchange.hpp"
#include "corvex/host_packets.hpp"
#include "corvex/host_programs.hpp"
#include "corvex/instructions.hpp"
#include "corvex/phase.hpp"
#include "corvex/timeline.hpp"
