#pragma once

// The plug-in's identity and the library's entry points.
//
// The host opens the library with WinPlugInOpen(73) (once per user of the
// library; the first open creates the group through NewPlugIn) and closes it
// with WinPlugInClose; the last close releases the group. The group holds one
// effect type, "SIns"/"TmBl", stereo in and out, whose factory creates one
// process shell per instance. Main thread only; the open count is guarded so
// that instances created on different threads still agree on it.

#include "host/PluginRegistration.h"

#include <cstdint>
#include <functional>

namespace zo::host {

class CTemplateNoUIProcessRTAS;

inline constexpr const char* kManufacturerName = "Pelmora Audio";
inline constexpr OSType kManufacturerCode = FourCC("ZOPA");
inline constexpr const char* kProductName = "tombelo";
inline constexpr int32_t kProductNumber = 1;
inline constexpr OSType kTypeCode = FourCC("SIns");
inline constexpr OSType kProductCode = FourCC("TmBl");
inline constexpr int32_t kTypeCategory = 0x800;
inline constexpr const char* kTypeNames = "tombelo\nPgNm";
inline constexpr int32_t kTypeAttribute = 6;
inline constexpr int32_t kStereoStemFormat = 1;
// The value a host opens the library with.
inline constexpr int32_t kOpenValue = 73;

class CTemplateNoUIGroup : public CEffectGroup {
public:
    CTemplateNoUIGroup();

protected:
    void CreateEffectTypes() override;
};

// The type's process creator: a new process shell, or null when memory runs out.
CTemplateNoUIProcessRTAS* NewTemplateNoUIProcess();

// Creates the group, keeps it as the library's group and initialises it.
// Returns 0, kErrOutOfMemory when the group cannot be created, the code of a
// library error, or kErrGeneric for any other failure; after a failure there
// is no group. With a group already there it returns 0 and keeps it.
int16_t NewPlugIn();
// The same with another group (null for "cannot be created").
int16_t NewPlugInWith(const std::function<CEffectGroup*()>& createGroup);

// -1 for any value other than kOpenValue, which leaves the library as it was.
// The first open runs NewPlugIn and returns its result; a failed first open
// leaves the library unopened, so the next open tries again. Later opens
// return 0.
int32_t WinPlugInOpen(int32_t value);
// Lowers the open count; the last close releases the group. -1 when the
// library is not open.
int32_t WinPlugInClose();

// The library's group; null while the library is not open.
CEffectGroup* PlugInGroup();
int32_t PlugInOpenCount();

} // namespace zo::host
