#pragma once

// The plug-in library: the machinery between a host and the instrument's own
// host binding, in four parts that each header includes only as far as it
// needs:
//
//   PluginTypes.h         four-character codes, status codes, the error object
//   PluginRegistration.h  stem formats, effect types and the effect group
//   EffectProcess.h       host controls, the process with its state chunks,
//                         and its audio side (CEffectProcessRTAS)
//   EffectMIDI.h          the MIDI side (CEffectProcessMIDI), the MIDI input
//                         node and the transport accessor
//   PluginServices.h      module handle, resource file, host ticks
//
// The process classes form one chain, CEffectProcess, CEffectProcessRTAS,
// CEffectProcessMIDI, which the process shell (ProcessShell.h) continues with
// CTemplateNoUIProcess and CTemplateNoUIProcessRTAS.
//
// This header brings in all of them, for code that drives the library as a
// host does (tests, tools).

#include "host/EffectMIDI.h"
#include "host/EffectProcess.h"
#include "host/PluginRegistration.h"
#include "host/PluginServices.h"
#include "host/PluginTypes.h"
