#pragma once

// The parameter model. A parameter holds its value twice: normalized (0 to 1,
// the form host controls and editor knobs exchange) and plain (the
// parameter's own units), and renders itself as text.
//
// Threads: one thread writes a parameter (the host binding or the editor)
// while the audio thread reads it once per block. Every value field is a
// lock-free atomic accessed with relaxed order, so a reader sees either the
// old or the new value of each field; it may see `normalized` and `plain` of
// two different writes within one block, which the engine tolerates. Names,
// units, bounds and option lists are fixed once the parameter is shared.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zo::audio {

class AudioParam {
public:
    AudioParam(std::string name, std::string unit, float initial, bool showSign);
    virtual ~AudioParam() = default;
    AudioParam& operator=(const AudioParam&) = delete;

    // Sets the value from a normalized 0..1 value; any float is accepted.
    virtual void set(float x);
    virtual float getNormalized() const;
    virtual std::string getText() const;
    virtual float getPlain() const;
    virtual int32_t getInt() const;
    virtual std::unique_ptr<AudioParam> clone() const;

    std::string getName() const { return name; }
    const std::string& getUnit() const { return unit; }
    bool getShowSign() const { return showSign; }
    int32_t getId() const { return id.load(std::memory_order_relaxed); }
    void setId(int32_t newId) { id.store(newId, std::memory_order_relaxed); }

protected:
    AudioParam(const AudioParam& other);

    float loadNormalized() const { return normalized.load(std::memory_order_relaxed); }
    float loadPlain() const { return plain.load(std::memory_order_relaxed); }
    void storeNormalized(float v) { normalized.store(v, std::memory_order_relaxed); }
    void storePlain(float v) { plain.store(v, std::memory_order_relaxed); }

private:
    std::atomic<float> normalized;
    std::atomic<float> plain;
    const bool showSign;
    const std::string name;
    const std::string unit;
    std::atomic<int32_t> id{0};

    static_assert(std::atomic<float>::is_always_lock_free);
    static_assert(std::atomic<int32_t>::is_always_lock_free);
};

// A continuous parameter mapped linearly onto [min, max].
class AudioParamFloat : public AudioParam {
public:
    AudioParamFloat(std::string name, std::string unit, float min, float max, float initial,
                    bool showSign);

    void set(float x) override;
    std::unique_ptr<AudioParam> clone() const override;

    float getMin() const { return min; }
    float getMax() const { return max; }

protected:
    AudioParamFloat(const AudioParamFloat& other) = default;

private:
    const float min;
    const float max;
};

// An integer parameter. Each integer of [min, max] owns a band of normalized
// values of equal width, so that 1.0 still maps to max and not beyond.
class AudioParamInt : public AudioParam {
public:
    AudioParamInt(std::string name, std::string unit, int32_t min, int32_t max, int32_t initial,
                  bool showSign);

    void set(float x) override;
    std::string getText() const override;
    int32_t getInt() const override;
    std::unique_ptr<AudioParam> clone() const override;

    int32_t getMin() const { return min; }
    int32_t getMax() const { return max; }

protected:
    AudioParamInt(const AudioParamInt& other);

private:
    const int32_t min;
    const int32_t max;
    std::atomic<int32_t> value{0};
};

struct SelectOption {
    std::string name;
    int32_t value = 0;
};

// A choice among named options; the normalized range is split into equal
// bands, one per option.
class AudioParamSelect : public AudioParam {
public:
    AudioParamSelect(std::string name, std::string unit, std::vector<SelectOption> options,
                     uint32_t index);

    void set(float x) override;
    std::string getText() const override;
    float getPlain() const override;
    int32_t getInt() const override;
    std::unique_ptr<AudioParam> clone() const override;

    virtual void setOptions(const std::vector<SelectOption>& list);
    // Changes nothing when i is outside the list.
    virtual void setOptionValue(uint32_t i, int32_t v);
    // The value of the selected option; 0 when there are no options.
    virtual int32_t getOptionValue() const;

    const std::vector<SelectOption>& getOptions() const { return options; }
    uint32_t getIndex() const { return index.load(std::memory_order_relaxed); }

protected:
    AudioParamSelect(const AudioParamSelect& other);

private:
    std::vector<SelectOption> options;
    std::atomic<uint32_t> index;
};

// The text form of a plain value: fixed-point, with 3 decimals below 10, 2
// from 10, 1 from 100, none from 1000 and 6 from 1 000 000 on; "+" in front
// of values that are not negative when showSign is set.
std::string formatNumber(float plain, bool showSign);

} // namespace zo::audio
