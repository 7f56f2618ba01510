/*
 * Keeps the library's single effect group in a global guarded by openLock, along with an open
 * count, so that only the first successful open creates the group and the last close releases it.
 * The group defines one effect type, whose process creator is NewTemplateNoUIProcess.
 */
#include "host/PluginEntry.h"

#include "host/ProcessShell.h"

#include <memory>
#include <mutex>
#include <new>

namespace zo::host {

namespace {

std::unique_ptr<CEffectGroup> theGroup;
// Opening and closing create and release the group under this lock.
std::mutex openLock;
int32_t openCount = 0;

// CreateEffectTypes adds these selectors in array order before the stem formats, and
// kExtraSelectorAfterStems after them.
constexpr int32_t kExtraSelectorsBeforeStems[] = {61, 8};
constexpr int32_t kExtraSelectorAfterStems = 48;

} // namespace

CTemplateNoUIGroup::CTemplateNoUIGroup() {
    DefineManufacturer(kManufacturerName, kManufacturerCode);
    DefineProduct(kProductName, kProductNumber);
}

void CTemplateNoUIGroup::CreateEffectTypes() {
    auto type = std::make_unique<CEffectTypeRTAS>(kTypeCode, kProductCode, kTypeCategory);
    type->DefineTypeNames(kTypeNames);
    type->SetAttribute(kTypeAttribute);
    for (int32_t selector : kExtraSelectorsBeforeStems)
        type->AddCapabilitySelector(selector);
    type->DefineStemFormats(kStereoStemFormat, kStereoStemFormat);
    type->AddCapabilitySelector(kExtraSelectorAfterStems);
    type->SetProcessCreator(&NewTemplateNoUIProcess);
    AddEffectType(std::move(type));
}

CTemplateNoUIProcessRTAS* NewTemplateNoUIProcess() {
    // Only bad_alloc becomes null; other exceptions from the shell's constructor reach the caller.
    try {
        return new CTemplateNoUIProcessRTAS();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

namespace {

// With openLock held.
int16_t CreateGroup(const std::function<CEffectGroup*()>& createGroup) {
    if (theGroup) return kNoErr;
    try {
        // A null factory and a null result both end as kErrOutOfMemory. theGroup owns the group
        // before Initialize runs, so a throwing Initialize has it released below.
        theGroup.reset(createGroup ? createGroup() : nullptr);
        if (!theGroup) return kErrOutOfMemory;
        theGroup->Initialize();
        return kNoErr;
    } catch (const CPluginError& e) {
        theGroup.reset();
        return e.Code();
    } catch (...) {
        theGroup.reset();
        return kErrGeneric;
    }
}

CEffectGroup* NewTemplateNoUIGroup() {
    return new (std::nothrow) CTemplateNoUIGroup();
}

} // namespace

int16_t NewPlugInWith(const std::function<CEffectGroup*()>& createGroup) {
    std::lock_guard<std::mutex> guard(openLock);
    return CreateGroup(createGroup);
}

int16_t NewPlugIn() {
    return NewPlugInWith(&NewTemplateNoUIGroup);
}

int32_t WinPlugInOpen(int32_t value) {
    if (value != kOpenValue) return -1;
    std::lock_guard<std::mutex> guard(openLock);
    // Later opens return at once without looking at the group that the first open created.
    if (++openCount > 1) return kNoErr;
    const int16_t status = CreateGroup(&NewTemplateNoUIGroup);
    if (status != kNoErr) openCount = 0;
    return status;
}

int32_t WinPlugInClose() {
    std::lock_guard<std::mutex> guard(openLock);
    if (openCount == 0) return -1;
    // Only the close that brings the count to 0 releases the group; a group made by NewPlugIn with
    // no open stays until an open and close pair.
    if (--openCount == 0) theGroup.reset();
    return kNoErr;
}

CEffectGroup* PlugInGroup() {
    std::lock_guard<std::mutex> guard(openLock);
    return theGroup.get();
}

int32_t PlugInOpenCount() {
    std::lock_guard<std::mutex> guard(openLock);
    return openCount;
}

} // namespace zo::host
