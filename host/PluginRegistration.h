#pragma once

// Registration: what the library tells the host about itself. A loaded library
// has one effect group (who made the plug-in, what it is called) holding its
// effect types; a type carries the identity the host files the plug-in under,
// its stem formats (channel layouts) and the creator of one process per
// inserted instance. Main thread only.
//
// Errors here are thrown as CPluginError; NewPlugIn (PluginEntry.h) turns
// them into the status the host sees.

#include "host/PluginTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zo::host {

// The channel count of a stem-format code. Throws CPluginError(kErrGeneric)
// for a code the library does not know.
int32_t StemFormatChannels(int32_t code);

// Capability selector that a stem-format definition adds to its type, and the
// one every type has from its creation.
inline constexpr int32_t kStemFormatSelector = 29;
inline constexpr int32_t kCreationSelector = 7;

class CEffectProcess;
using ProcessCreator = std::function<CEffectProcess*()>;

class CEffectType {
public:
    // Adds the creation selector.
    CEffectType(OSType typeCode, OSType productCode, int32_t category);
    virtual ~CEffectType() = default;
    CEffectType(const CEffectType&) = delete;
    CEffectType& operator=(const CEffectType&) = delete;

    virtual bool IsEffectType() const { return false; }

    // Line-separated names, longest first.
    void DefineTypeNames(const std::string& names) { typeNames = names; }
    void SetAttribute(int32_t value) { attribute = value; }
    void AddCapabilitySelector(int32_t selector) { selectors.push_back(selector); }
    // Throws CPluginError for an unknown code; adds the stem-format selector.
    void DefineStemFormats(int32_t inputCode, int32_t outputCode);
    // The creator returns a new process, or null when memory runs out.
    void SetProcessCreator(ProcessCreator creator) { processCreator = std::move(creator); }

    // A new process bound to this type; null when the creator gives none.
    // Whatever else the creator throws passes on.
    std::unique_ptr<CEffectProcess> CreateProcess();

    OSType GetTypeCode() const { return typeCode; }
    OSType GetProductCode() const { return productCode; }
    int32_t GetCategory() const { return category; }
    const std::string& GetTypeNames() const { return typeNames; }
    int32_t GetAttribute() const { return attribute; }
    const std::vector<int32_t>& GetCapabilitySelectors() const { return selectors; }
    int32_t GetInputStemFormat() const { return inputStemFormat; }
    int32_t GetOutputStemFormat() const { return outputStemFormat; }
    int16_t GetNumInputs() const { return inputChannels; }
    int16_t GetNumOutputs() const { return outputChannels; }

private:
    const OSType typeCode;
    const OSType productCode;
    const int32_t category;
    std::string typeNames;
    int32_t attribute = 1;
    std::vector<int32_t> selectors;
    int32_t inputStemFormat = -1;
    int32_t outputStemFormat = -1;
    int16_t inputChannels = 0;
    int16_t outputChannels = 0;
    ProcessCreator processCreator;
};

class CEffectTypeRTAS : public CEffectType {
public:
    using CEffectType::CEffectType;
    bool IsEffectType() const override { return true; }
};

class CEffectGroup {
public:
    CEffectGroup() = default;
    virtual ~CEffectGroup() = default;
    CEffectGroup(const CEffectGroup&) = delete;
    CEffectGroup& operator=(const CEffectGroup&) = delete;

    // Creates the effect types. Library errors pass on as CPluginError.
    virtual void Initialize();

    // Names are line-separated, longest first.
    void DefineManufacturer(const std::string& names, OSType code);
    void DefineProduct(const std::string& names, int32_t number);
    void AddEffectType(std::unique_ptr<CEffectType> type);

    const std::string& GetManufacturerNames() const { return manufacturerNames; }
    OSType GetManufacturerCode() const { return manufacturerCode; }
    const std::string& GetProductNames() const { return productNames; }
    int32_t GetProductNumber() const { return productNumber; }
    int32_t GetEffectTypeCount() const { return static_cast<int32_t>(types.size()); }
    // Null for an index the group does not have.
    CEffectType* GetEffectType(int32_t index) const;

    // "Plug-Ins/<manufacturer>/<product>/<number>", at most 255 characters.
    // Each name is the first of its line-separated names that has at most
    // 127 characters (empty when none has).
    std::string GetIdentificationPath() const;

protected:
    // Binding: called once by Initialize.
    virtual void CreateEffectTypes() = 0;

private:
    std::string manufacturerNames;
    OSType manufacturerCode = 0;
    std::string productNames;
    int32_t productNumber = 0;
    std::vector<std::unique_ptr<CEffectType>> types;
};

} // namespace zo::host
