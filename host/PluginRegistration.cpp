/*
 * Implements registration. An effect group collects the types its binding creates, and each type
 * records stem formats with their channel counts and builds processes bound back to itself. The
 * identification path joins the first short-enough manufacturer and product names with the product
 * number.
 */
#include "host/PluginRegistration.h"

#include "host/EffectProcess.h"

namespace zo::host {

namespace {

// The first of the line-separated names that fits into its path component.
std::string PathName(const std::string& names) {
    // Names longer than 127 characters are skipped in favour of the next line.
    constexpr std::size_t kLongest = 127;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = names.find('\n', start);
        const std::string name =
            names.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (name.size() <= kLongest) return name;
        // When every name is too long, the component is empty.
        if (end == std::string::npos) return std::string();
        start = end + 1;
    }
}

} // namespace

int32_t StemFormatChannels(int32_t code) {
    switch (code) {
    case 0:
        return 1;
    case 1:
        return 2;
    case 2:
        return 3;
    case 3:
    case 4:
        return 4;
    case 5:
        return 5;
    case 6:
    case 7:
        return 6;
    case 8:
    case 9:
    case 11:
        return 7;
    case 10:
    case 12:
        return 8;
    default:
        throw CPluginError(kErrGeneric);
    }
}

// --- CEffectType

CEffectType::CEffectType(OSType typeCode, OSType productCode, int32_t category)
    : typeCode(typeCode), productCode(productCode), category(category) {
    selectors.push_back(kCreationSelector);
}

void CEffectType::DefineStemFormats(int32_t inputCode, int32_t outputCode) {
    // Both conversions run before any field changes, so an unknown code throws and leaves the type
    // untouched.
    const int32_t in = StemFormatChannels(inputCode);
    const int32_t out = StemFormatChannels(outputCode);
    inputStemFormat = inputCode;
    outputStemFormat = outputCode;
    inputChannels = static_cast<int16_t>(in);
    outputChannels = static_cast<int16_t>(out);
    // Each call appends this selector again.
    AddCapabilitySelector(kStemFormatSelector);
}

std::unique_ptr<CEffectProcess> CEffectType::CreateProcess() {
    if (!processCreator) return nullptr;
    std::unique_ptr<CEffectProcess> process(processCreator());
    // Binding gives the process its input and output channel counts.
    if (process) process->SetEffectType(this);
    return process;
}

// --- CEffectGroup

void CEffectGroup::Initialize() {
    CreateEffectTypes();
}

void CEffectGroup::DefineManufacturer(const std::string& names, OSType code) {
    manufacturerNames = names;
    manufacturerCode = code;
}

void CEffectGroup::DefineProduct(const std::string& names, int32_t number) {
    productNames = names;
    productNumber = number;
}

void CEffectGroup::AddEffectType(std::unique_ptr<CEffectType> type) {
    types.push_back(std::move(type));
}

CEffectType* CEffectGroup::GetEffectType(int32_t index) const {
    // Effect types are indexed from 0.
    if (index < 0 || index >= GetEffectTypeCount()) return nullptr;
    return types[static_cast<std::size_t>(index)].get();
}

std::string CEffectGroup::GetIdentificationPath() const {
    constexpr std::size_t kPathLength = 255;
    std::string path = "Plug-Ins/" + PathName(manufacturerNames) + "/" + PathName(productNames) +
                       "/" + std::to_string(productNumber);
    // Truncation can cut into the product number.
    if (path.size() > kPathLength) path.resize(kPathLength);
    return path;
}

} // namespace zo::host
