#include "plugin/Vst3ProgramList.h"

#include <pluginterfaces/vst/ivstunits.h>

namespace zo::plugin {

bool Vst3ProgramList::notifyOnce() {
    Steinberg::FUnknown* handler = hostHandler.load();
    if (handler == nullptr || handler == notified) return false;
    notified = handler;
    // The interface's id from its declaration alone: the SDK's definitions of the ids are
    // compiled into the VST3 wrapper only, and this file is shared by every format.
    Steinberg::Vst::IUnitHandler* units = nullptr;
    if (handler->queryInterface(Steinberg::Vst::IUnitHandler_iid,
                                reinterpret_cast<void**>(&units)) != Steinberg::kResultOk ||
        units == nullptr)
        return false;
    units->notifyProgramListChange(kListId, Steinberg::Vst::kAllProgramInvalid);
    units->release();
    return true;
}

} // namespace zo::plugin
