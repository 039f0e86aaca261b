// SPDX-License-Identifier: MIT
// The payloads through nanopb's code generated from SparkplugPayload.proto. This is the only
// file that includes the generated header (and nanopb's): clang-tidy then parses them once,
// and the rest of the program sees plain structs.
//
// Every text, byte string and metric list is a callback (SparkplugPayload.options): writing
// reads straight from our structs, and reading makes strings only as long as the bytes that
// arrived, so nanopb itself needs neither a fixed buffer nor an allocator.
#include "SparkplugPayload.h"

#include <SparkplugPayload.pb.h>
#include <pb_decode.h>
#include <pb_encode.h>

#include <array>
#include <cstddef>
#include <new>
#include <stdexcept>
#include <utility>

namespace sparkplug {

namespace {

using WirePayload = marrowgate_sparkplug_Payload;
using WireMetric = marrowgate_sparkplug_Payload_Metric;

// One row of the type table: our enum value, the generated one and the name. The name views a
// string literal, so it outlives any caller.
struct TypeName {
    DataType type;
    marrowgate_sparkplug_DataType wire;
    std::string_view name;
};

// By number; each checked against the generated enum, so that the header's numbers cannot
// drift from the .proto's.
constexpr std::array kTypeNames = {
    TypeName{DataType::Unknown, marrowgate_sparkplug_DataType_Unknown, "Unknown"},
    TypeName{DataType::Int8, marrowgate_sparkplug_DataType_Int8, "Int8"},
    TypeName{DataType::Int16, marrowgate_sparkplug_DataType_Int16, "Int16"},
    TypeName{DataType::Int32, marrowgate_sparkplug_DataType_Int32, "Int32"},
    TypeName{DataType::Int64, marrowgate_sparkplug_DataType_Int64, "Int64"},
    TypeName{DataType::UInt8, marrowgate_sparkplug_DataType_UInt8, "UInt8"},
    TypeName{DataType::UInt16, marrowgate_sparkplug_DataType_UInt16, "UInt16"},
    TypeName{DataType::UInt32, marrowgate_sparkplug_DataType_UInt32, "UInt32"},
    TypeName{DataType::UInt64, marrowgate_sparkplug_DataType_UInt64, "UInt64"},
    TypeName{DataType::Float, marrowgate_sparkplug_DataType_Float, "Float"},
    TypeName{DataType::Double, marrowgate_sparkplug_DataType_Double, "Double"},
    TypeName{DataType::Boolean, marrowgate_sparkplug_DataType_Boolean, "Boolean"},
    TypeName{DataType::String, marrowgate_sparkplug_DataType_String, "String"},
    TypeName{DataType::DateTime, marrowgate_sparkplug_DataType_DateTime, "DateTime"},
    TypeName{DataType::Text, marrowgate_sparkplug_DataType_Text, "Text"},
    TypeName{DataType::Uuid, marrowgate_sparkplug_DataType_UUID, "UUID"},
    TypeName{DataType::DataSet, marrowgate_sparkplug_DataType_DataSet, "DataSet"},
    TypeName{DataType::Bytes, marrowgate_sparkplug_DataType_Bytes, "Bytes"},
    TypeName{DataType::File, marrowgate_sparkplug_DataType_File, "File"},
    TypeName{DataType::Template, marrowgate_sparkplug_DataType_Template, "Template"},
    TypeName{DataType::PropertySet, marrowgate_sparkplug_DataType_PropertySet, "PropertySet"},
    TypeName{DataType::PropertySetList, marrowgate_sparkplug_DataType_PropertySetList,
             "PropertySetList"},
    TypeName{DataType::Int8Array, marrowgate_sparkplug_DataType_Int8Array, "Int8Array"},
    TypeName{DataType::Int16Array, marrowgate_sparkplug_DataType_Int16Array, "Int16Array"},
    TypeName{DataType::Int32Array, marrowgate_sparkplug_DataType_Int32Array, "Int32Array"},
    TypeName{DataType::Int64Array, marrowgate_sparkplug_DataType_Int64Array, "Int64Array"},
    TypeName{DataType::UInt8Array, marrowgate_sparkplug_DataType_UInt8Array, "UInt8Array"},
    TypeName{DataType::UInt16Array, marrowgate_sparkplug_DataType_UInt16Array, "UInt16Array"},
    TypeName{DataType::UInt32Array, marrowgate_sparkplug_DataType_UInt32Array, "UInt32Array"},
    TypeName{DataType::UInt64Array, marrowgate_sparkplug_DataType_UInt64Array, "UInt64Array"},
    TypeName{DataType::FloatArray, marrowgate_sparkplug_DataType_FloatArray, "FloatArray"},
    TypeName{DataType::DoubleArray, marrowgate_sparkplug_DataType_DoubleArray, "DoubleArray"},
    TypeName{DataType::BooleanArray, marrowgate_sparkplug_DataType_BooleanArray, "BooleanArray"},
    TypeName{DataType::StringArray, marrowgate_sparkplug_DataType_StringArray, "StringArray"},
    TypeName{DataType::DateTimeArray, marrowgate_sparkplug_DataType_DateTimeArray, "DateTimeArray"},
};

// Evaluated at compile time. The index of a row has to equal both enum values in it, because
// dataTypeName uses a type's number directly as the index: row 11 must be Boolean, and Boolean
// must be 11 on both sides.
constexpr bool typesMatchTheProto() {
    for (std::size_t number = 0; number < kTypeNames.size(); ++number) {
        if (static_cast<std::size_t>(kTypeNames[number].type) != number ||
            static_cast<std::size_t>(kTypeNames[number].wire) != number) {
            return false;
        }
    }
    // nanopb defines the ARRAYSIZE macro as the highest enum number plus one, here 35 for types 0
    // to 34. Comparing it with the row count catches a type added to the end of the .proto, which
    // the loop would not visit.
    return kTypeNames.size() == _marrowgate_sparkplug_DataType_ARRAYSIZE;
}
static_assert(typesMatchTheProto(), "DataType differs from SparkplugPayload.proto");

// Joins several lambdas into one object whose call operators overload each other, so that
// std::visit picks the one matching the type held. An exact match beats a conversion, which keeps
// bool, uint8_t and the wider integers apart.
template <class... Visitors> struct Overloaded : Visitors... { using Visitors::operator()...; };
// Lets Overloaded{...} deduce its parameters from the lambdas, whose types cannot be written out.
template <class... Visitors> Overloaded(Visitors...) -> Overloaded<Visitors...>;

// Only the pointer type changes. The view need not end in a NUL, so the length has to be passed
// along separately.
const pb_byte_t *bytesOf(std::string_view text) {
    return reinterpret_cast<const pb_byte_t *>(text.data());
}

// --- writing ---

bool appendToVector(pb_ostream_t *stream, const pb_byte_t *bytes, std::size_t count) {
    // The state is the vector that encodePayload put into the stream; nanopb hands over the
    // message piece by piece and each piece goes at the end.
    auto *out = static_cast<std::vector<uint8_t> *>(stream->state);
    // The caller is nanopb's C code, which an exception must not unwind through, so running out of
    // memory becomes a false return.
    try {
        out->insert(out->end(), bytes, bytes + count);
    } catch (const std::bad_alloc &) {
        // Leaves the text in the stream and returns false; encodePayload picks it up with
        // PB_GET_ERROR for the exception it throws.
        PB_RETURN_ERROR(stream, "out of memory");
    }
    return true;
}

// A string field; arg is a std::string_view.
bool writeText(pb_ostream_t *stream, const pb_field_t *field, void *const *arg) {
    // nanopb passes the address of the callback's arg, not arg itself, hence the extra
    // dereference.
    const auto *text = static_cast<const std::string_view *>(*arg);
    // For a callback field nanopb writes nothing by itself: the tag must come from here, then
    // pb_encode_string adds the length and the bytes. Without the tag a reader would take the
    // length for the next field's tag.
    return pb_encode_tag_for_field(stream, field) &&
           pb_encode_string(stream, bytesOf(*text), text->size());
}

// What one metric's callbacks read while it is written.
struct MetricTexts {
    // Views into the Metric being written, not copies. The wire struct's callbacks point at these
    // two members, so this object must stay in place until the metric is encoded.
    std::string_view name;
    std::string_view value;
};

// Takes the view by non-const reference because its address is stored in the callback; a
// temporary, which would be gone before nanopb calls writeText, does not compile.
pb_callback_t writing(std::string_view &text) {
    return pb_callback_t{.funcs = {.encode = writeText}, .arg = &text};
}

// The result is not self-contained: its callbacks point into texts, and texts views the strings of
// metric. Both must outlive the encoding, as they do in writeMetrics.
WireMetric wireMetricOf(const Metric &metric, MetricTexts &texts) {
    WireMetric wire = marrowgate_sparkplug_Payload_Metric_init_zero;
    // Without a name the callback stays null and nanopb leaves the field out, which is how a data
    // message carries the alias alone.
    if (metric.name) {
        texts.name = *metric.name;
        wire.name = writing(texts.name);
    }
    // nanopb writes an optional field when its has_ flag is set, so the 0 filled in for a missing
    // alias does not reach the wire, while a real alias of 0 does.
    wire.has_alias = metric.alias.has_value();
    wire.alias = metric.alias.value_or(0);
    wire.has_timestamp = true;
    wire.timestamp = metric.timestamp;
    wire.has_datatype = true;
    // For a Null this is the type stored inside it, so the receiver still learns the metric's
    // type.
    wire.datatype = static_cast<uint32_t>(typeOf(metric.value));
    // Exactly one alternative runs, so a metric leaves with one value field or with is_null. For
    // example, a uint8_t of 200 goes out as datatype 5 with int_value 200.
    std::visit(Overloaded{
                   [&](const Null &) { wire.has_is_null = wire.is_null = true; },
                   [&](bool value) {
                       wire.has_boolean_value = true;
                       wire.boolean_value = value;
                   },
                   [&](uint8_t value) {
                       wire.has_int_value = true;
                       wire.int_value = value;
                   },
                   // UInt32 in long_value, where Eclipse Tahu puts it and looks for it.
                   [&](uint32_t value) {
                       wire.has_long_value = true;
                       wire.long_value = value;
                   },
                   [&](uint64_t value) {
                       wire.has_long_value = true;
                       wire.long_value = value;
                   },
                   [&](int64_t value) {
                       wire.has_long_value = true;
                       // The field is unsigned, so a negative number travels as its two's
                       // complement: -1 becomes 18446744073709551615, and datatype Int64 tells the
                       // reader to turn it back.
                       wire.long_value = static_cast<uint64_t>(value);
                   },
                   [&](const std::string &value) {
                       // The lambda takes the string by reference, so the view refers to the
                       // caller's metric and not to a copy that ends with the lambda. An empty
                       // string is still written, with length 0, and so differs from no value.
                       texts.value = value;
                       wire.string_value = writing(texts.value);
                   },
               },
               metric.value);
    return wire;
}

// The repeated metrics field; arg is a std::span<const Metric>.
bool writeMetrics(pb_ostream_t *stream, const pb_field_t *field, void *const *arg) {
    const auto *metrics = static_cast<const std::span<const Metric> *>(*arg);
    // nanopb calls a repeated callback field once for the whole list, so the loop writes a tag and
    // a submessage for each element. An empty list writes nothing.
    for (const Metric &metric : *metrics) {
        // Fresh for each metric and declared before wire, which points into it.
        MetricTexts texts;
        const WireMetric wire = wireMetricOf(metric, texts);
        // A submessage is preceded by its length, so pb_encode_submessage encodes it twice: first
        // to count the bytes, then to write them. The callbacks beneath must therefore give the
        // same output both times and change nothing.
        if (!pb_encode_tag_for_field(stream, field) ||
            !pb_encode_submessage(stream, &marrowgate_sparkplug_Payload_Metric_msg, &wire)) {
            return false;
        }
    }
    return true;
}

// --- reading ---

// A string field into a std::optional<std::string>; the last one wins, as protobuf has it.
// The stream holds just the field's bytes, whose length nanopb has checked against the
// input, so the string is never longer than what arrived.
bool readText(pb_istream_t *stream, const pb_field_t * /*field*/, void **arg) {
    auto *text = static_cast<std::optional<std::string> *>(*arg);
    std::string *bytes = nullptr;
    try {
        // emplace discards an earlier occurrence of the field, and sizes the string to the bytes
        // to come. A field of length 0 gives an empty string that is present, which takeValue
        // counts as a value.
        bytes = &text->emplace(stream->bytes_left, '\0');
    } catch (const std::bad_alloc &) {
        PB_RETURN_ERROR(stream, "out of memory");
    }
    return pb_read(stream, reinterpret_cast<pb_byte_t *>(bytes->data()), bytes->size());
}

// A bytes field that no command uses: skipped, but noted (arg is a bool).
bool noteBytes(pb_istream_t *stream, const pb_field_t * /*field*/, void **arg) {
    *static_cast<bool *>(*arg) = true;
    // With a null buffer pb_read drops the bytes instead of storing them, so a large bytes_value
    // costs no memory.
    return pb_read(stream, nullptr, stream->bytes_left);
}

using Decode = bool (*)(pb_istream_t *, const pb_field_t *, void **);

// The void pointer loses its type, so arg must be what the function casts it to: a
// std::optional<std::string> for readText, a bool for noteBytes, a MetricsRead for readMetric. It
// must also live until pb_decode returns.
pb_callback_t reading(Decode decode, void *arg) {
    return pb_callback_t{.funcs = {.decode = decode}, .arg = arg};
}

// Shared by the readMetric calls of one decodeCommand: the metrics completed so far, in wire
// order, and the reason if one of them fails.
struct MetricsRead {
    std::vector<CommandMetric> metrics;
    std::string error; // what was wrong in a metric, with its place
};

// The value that the metric carries; false when it carries more than one, which a oneof
// cannot hold (error then names the fields).
bool takeValue(const WireMetric &wire, std::optional<std::string> &text, bool bytes,
               CommandValue &value, std::string &error) {
    std::vector<std::string_view> fields;
    // Notes the field's name and builds the value only if the field is present, so the text is not
    // moved from needlessly. With two fields present the later call overwrites value, but the
    // count below then rejects the metric.
    const auto found = [&](bool present, std::string_view field, auto &&make) {
        if (present) {
            fields.push_back(field);
            value = make();
        }
    };
    found(wire.has_int_value, "int_value", [&] { return IntValue{wire.int_value}; });
    found(wire.has_long_value, "long_value", [&] { return LongValue{wire.long_value}; });
    found(wire.has_float_value, "float_value", [] { return OtherValue{"float_value"}; });
    found(wire.has_double_value, "double_value", [] { return OtherValue{"double_value"}; });
    found(wire.has_boolean_value, "boolean_value", [&] { return wire.boolean_value; });
    // Moves the string out of text, which the caller must not read afterwards.
    found(text.has_value(), "string_value", [&] { return StringValue{std::move(*text)}; });
    found(bytes, "bytes_value", [] { return OtherValue{"bytes_value"}; });
    found(wire.has_dataset_value, "dataset_value", [] { return OtherValue{"dataset_value"}; });
    found(wire.has_template_value, "template_value", [] { return OtherValue{"template_value"}; });
    found(wire.has_extension_value, "extension_value",
          [] { return OtherValue{"extension_value"}; });
    // Comes before the null check, so a null metric with two values is an error too. The names
    // follow the order of the calls above, not of the wire: int_value and boolean_value together
    // give "it carries more than one value (int_value, boolean_value)".
    if (fields.size() > 1) {
        error = "it carries more than one value (";
        for (std::size_t i = 0; i < fields.size(); ++i) {
            error += (i == 0 ? "" : ", ");
            error += fields[i];
        }
        error += ")";
        return false;
    }
    // is_null sent as false leaves the value alone. The sender's type number is kept even if
    // undefined, since the enum's underlying type is uint32_t; with no datatype the zeroed struct
    // gives 0, Unknown.
    if (wire.has_is_null && wire.is_null) {
        // A null metric has no value, whatever came with it, as Eclipse Tahu reads it.
        value = Null{static_cast<DataType>(wire.datatype)};
    }
    // With no value field and no is_null, value is still the NoValue it started as, and that is
    // not an error here.
    return true;
}

// One element of the repeated metrics field, a submessage; arg is a MetricsRead.
bool readMetric(pb_istream_t *stream, const pb_field_t * /*field*/, void **arg) {
    auto *read = static_cast<MetricsRead *>(*arg);
    // Counts from 1: with two metrics already read, a failure is reported as "metric 3".
    const std::string place = "metric " + std::to_string(read->metrics.size() + 1);
    try {
        CommandMetric metric;
        std::optional<std::string> text;
        bool bytes = false;
        WireMetric wire = marrowgate_sparkplug_Payload_Metric_init_zero;
        // The callbacks must be in place before pb_decode, which skips a callback field that has
        // none. They write to the locals above, so nothing is left over from the previous metric.
        wire.name = reading(readText, &metric.name);
        wire.string_value = reading(readText, &text);
        wire.bytes_value = reading(noteBytes, &bytes);
        if (!pb_decode(stream, &marrowgate_sparkplug_Payload_Metric_msg, &wire)) {
            // Recorded here, where the position is known; decodeCommand prefers this text to
            // nanopb's own message.
            read->error = place + ": " + PB_GET_ERROR(stream);
            return false;
        }
        std::string why;
        if (!takeValue(wire, text, bytes, metric.value, why)) {
            read->error = place + ": " + why;
            return false;
        }
        // An alias of 0 that was sent stays distinct from no alias, as the has_ flag and not the
        // number decides; the same goes for the datatype and timestamp below.
        if (wire.has_alias) {
            metric.alias = wire.alias;
        }
        if (wire.has_datatype) {
            metric.datatype = wire.datatype;
        }
        if (wire.has_timestamp) {
            metric.timestamp = wire.timestamp;
        }
        // Reached only by a metric that was read whole, which also keeps the count behind place
        // right.
        read->metrics.push_back(std::move(metric));
    } catch (const std::bad_alloc &) {
        read->error = place + ": out of memory";
        return false;
    }
    return true;
}

} // namespace

// The number can index the table directly because the static_assert has tied rows to numbers. The
// bound check matters for numbers from a command: 34 gives "DateTimeArray", 35 gives "type 35".
std::string dataTypeName(uint32_t type) {
    if (type < kTypeNames.size()) {
        return std::string(kTypeNames[type].name);
    }
    return "type " + std::to_string(type);
}

// The alternative held decides the type, except for Null, which brings its own. A std::string is
// reported as String, so Text cannot be expressed except as the type of a Null.
DataType typeOf(const MetricValue &value) {
    return std::visit(Overloaded{
                          [](const Null &null) { return null.type; },
                          [](bool) { return DataType::Boolean; },
                          [](uint8_t) { return DataType::UInt8; },
                          [](uint32_t) { return DataType::UInt32; },
                          [](uint64_t) { return DataType::UInt64; },
                          [](int64_t) { return DataType::Int64; },
                          [](const std::string &) { return DataType::String; },
                      },
                      value);
}

std::vector<uint8_t> encodePayload(const Payload &payload) {
    WirePayload wire = marrowgate_sparkplug_Payload_init_zero;
    wire.has_timestamp = true;
    wire.timestamp = payload.timestamp;
    // A seq of 0 is a real number and is sent; a missing one leaves the field out.
    wire.has_seq = payload.seq.has_value();
    wire.seq = payload.seq.value_or(0);
    // writeMetrics casts its arg to a pointer to exactly this span type, so a named local is
    // needed, and it must live until pb_encode returns.
    std::span<const Metric> metrics(payload.metrics);
    wire.metrics = pb_callback_t{.funcs = {.encode = writeMetrics}, .arg = &metrics};

    std::vector<uint8_t> bytes;
    // Lets nanopb write into the growing vector; SIZE_MAX means no limit of its own, so the
    // payload's size need not be known beforehand.
    pb_ostream_t stream{.callback = appendToVector,
                        .state = &bytes,
                        .max_size = SIZE_MAX,
                        .bytes_written = 0,
                        .errmsg = nullptr};
    if (!pb_encode(&stream, &marrowgate_sparkplug_Payload_msg, &wire)) {
        // Only memory can run out here: every field of ours fits the wire.
        throw std::runtime_error(std::string("cannot encode a Sparkplug B payload: ") +
                                 PB_GET_ERROR(&stream));
    }
    return bytes;
}

CommandDecoding decodeCommand(std::span<const uint8_t> bytes) {
    MetricsRead read;
    WirePayload wire = marrowgate_sparkplug_Payload_init_zero;
    // Each metrics element on the wire calls readMetric, which adds to read; the payload takes
    // them over only once the whole message has been decoded.
    wire.metrics = reading(readMetric, &read);
    // Decodes straight from the caller's bytes. The result keeps no pointer to them: texts are
    // copied into strings, and the views in OtherValue refer to literals.
    pb_istream_t stream = pb_istream_from_buffer(bytes.data(), bytes.size());
    CommandDecoding decoding;
    if (!pb_decode(&stream, &marrowgate_sparkplug_Payload_msg, &wire)) {
        // A failure inside a metric reads like "not a Sparkplug B payload: metric 2: it carries
        // more than one value (...)"; for a failure outside the metrics read.error is empty and
        // nanopb's text is used.
        decoding.error = "not a Sparkplug B payload: " +
                         (read.error.empty() ? std::string(PB_GET_ERROR(&stream)) : read.error);
        // payload is still empty here, so metrics read before the failure are dropped and the
        // caller cannot act on half a command.
        return decoding;
    }
    // Set only after the whole message was decoded, so payload and error are not both filled.
    CommandPayload &payload = decoding.payload.emplace();
    if (wire.has_timestamp) {
        payload.timestamp = wire.timestamp;
    }
    if (wire.has_seq) {
        payload.seq = wire.seq;
    }
    payload.metrics = std::move(read.metrics);
    return decoding;
}

} // namespace sparkplug
