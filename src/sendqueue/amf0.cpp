#include "amf0.h"

#include <bit>
#include <cstring>

namespace beamup::amf0 {

namespace {

enum Marker : std::uint8_t {
    kNumber = 0,
    kBoolean = 1,
    kString = 2,
    kObject = 3,
    kNull = 5,
    kUndefined = 6,
    kEcmaArray = 8,
    kObjectEnd = 9,
    kStrictArray = 10,
    kDate = 11,
    kLongString = 12,
};

// Objects inside objects this deep are not an answer any ingest sends.
constexpr int kMostDepth = 8;

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : _rest(bytes) {}

    [[nodiscard]] bool done() const { return _rest.empty(); }

    // One value; none when the bytes are not AMF0.
    std::optional<Value> value(int depth = 0)
    {
        std::uint8_t marker = 0;
        if (depth > kMostDepth || !_byte(marker))
            return std::nullopt;
        switch (marker) {
        case kNumber: {
            std::uint64_t bits = 0;
            if (!_big(bits, 8))
                return std::nullopt;
            return Value{std::bit_cast<double>(bits)};
        }
        case kBoolean: {
            std::uint8_t b = 0;
            if (!_byte(b))
                return std::nullopt;
            return Value{b != 0};
        }
        case kString:
        case kLongString: {
            std::string text;
            if (!_text(text, marker == kString ? 2 : 4))
                return std::nullopt;
            return Value{std::move(text)};
        }
        case kNull:
        case kUndefined:
            return Value{Value::Null{}};
        case kEcmaArray: {
            std::uint64_t count = 0;
            if (!_big(count, 4))
                return std::nullopt;
            [[fallthrough]];
        }
        case kObject: {
            Value::Object object;
            if (!_properties(object, depth))
                return std::nullopt;
            return Value{std::move(object)};
        }
        case kStrictArray: {
            std::uint64_t count = 0;
            if (!_big(count, 4) || count > _rest.size())
                return std::nullopt;
            for (std::uint64_t i = 0; i < count; ++i) {
                if (!value(depth + 1))
                    return std::nullopt;
            }
            return Value{Value::Null{}};
        }
        case kDate: {
            std::uint64_t skipped = 0;
            if (!_big(skipped, 8) || !_big(skipped, 2))
                return std::nullopt;
            return Value{Value::Null{}};
        }
        default:
            return std::nullopt;
        }
    }

private:
    bool _byte(std::uint8_t &b)
    {
        if (_rest.empty())
            return false;
        b = _rest.front();
        _rest = _rest.subspan(1);
        return true;
    }

    bool _big(std::uint64_t &value, std::size_t size)
    {
        if (_rest.size() < size)
            return false;
        value = 0;
        for (std::size_t i = 0; i < size; ++i)
            value = (value << 8) | _rest[i];
        _rest = _rest.subspan(size);
        return true;
    }

    bool _text(std::string &text, std::size_t lengthSize)
    {
        std::uint64_t length = 0;
        if (!_big(length, lengthSize) || length > _rest.size())
            return false;
        text.assign(reinterpret_cast<const char *>(_rest.data()), std::size_t(length));
        _rest = _rest.subspan(std::size_t(length));
        return true;
    }

    // Named values up to the object's end marker.
    bool _properties(Value::Object &object, int depth)
    {
        for (;;) {
            std::string name;
            if (!_text(name, 2))
                return false;
            if (name.empty() && !_rest.empty() && _rest.front() == kObjectEnd) {
                _rest = _rest.subspan(1);
                return true;
            }
            std::optional<Value> v = value(depth + 1);
            if (!v)
                return false;
            if (const double *n = v->number())
                object[name] = *n;
            else if (const bool *b = std::get_if<bool>(&v->value))
                object[name] = *b;
            else if (std::string *s = std::get_if<std::string>(&v->value))
                object[name] = std::move(*s);
        }
    }

    std::span<const std::uint8_t> _rest;
};

} // namespace

Writer &Writer::number(double value)
{
    _out.push_back(kNumber);
    const auto bits = std::bit_cast<std::uint64_t>(value);
    for (int shift = 56; shift >= 0; shift -= 8)
        _out.push_back(std::uint8_t(bits >> shift));
    return *this;
}

Writer &Writer::boolean(bool value)
{
    _out.push_back(kBoolean);
    _out.push_back(value ? 1 : 0);
    return *this;
}

Writer &Writer::string(std::string_view value)
{
    if (value.size() > 0xffff) {
        _out.push_back(kLongString);
        for (int shift = 24; shift >= 0; shift -= 8)
            _out.push_back(std::uint8_t(value.size() >> shift));
        _out.insert(_out.end(), value.begin(), value.end());
        return *this;
    }
    _out.push_back(kString);
    _text(value);
    return *this;
}

Writer &Writer::null()
{
    _out.push_back(kNull);
    return *this;
}

Writer &Writer::beginObject()
{
    _out.push_back(kObject);
    return *this;
}

Writer &Writer::key(std::string_view name)
{
    _text(name.substr(0, 0xffff));
    return *this;
}

Writer &Writer::endObject()
{
    _out.insert(_out.end(), {0, 0, kObjectEnd});
    return *this;
}

void Writer::_text(std::string_view value)
{
    _out.push_back(std::uint8_t(value.size() >> 8));
    _out.push_back(std::uint8_t(value.size()));
    _out.insert(_out.end(), value.begin(), value.end());
}

std::optional<std::string> Value::property(std::string_view name) const
{
    const Object *object = std::get_if<Object>(&value);
    if (!object)
        return std::nullopt;
    const auto found = object->find(std::string(name));
    if (found == object->end())
        return std::nullopt;
    if (const std::string *s = std::get_if<std::string>(&found->second))
        return *s;
    return std::nullopt;
}

std::optional<std::vector<Value>> read(std::span<const std::uint8_t> bytes)
{
    Reader reader(bytes);
    std::vector<Value> values;
    while (!reader.done()) {
        std::optional<Value> value = reader.value();
        if (!value)
            return std::nullopt;
        values.push_back(std::move(*value));
    }
    return values;
}

} // namespace beamup::amf0
