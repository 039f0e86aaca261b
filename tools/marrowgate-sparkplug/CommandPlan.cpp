// SPDX-License-Identifier: MIT
#include "CommandPlan.h"

#include <type_traits>
#include <variant>

namespace sparkplug {

namespace {

// How a command metric names itself in a refusal: by name if it has one, else by alias.
std::string described(const CommandMetric &metric) {
    if (metric.name) {
        return "\"" + *metric.name + "\"";
    }
    if (metric.alias) {
        return "alias " + std::to_string(*metric.alias);
    }
    return "a metric with neither name nor alias";
}

// Words for what a command carried, used in the wrong-type refusals.
std::string valueKind(const CommandValue &value) {
    return std::visit(
        [](const auto &held) -> std::string {
            using Held = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<Held, NoValue>) {
                return "no value";
            } else if constexpr (std::is_same_v<Held, Null>) {
                return "a null";
            } else if constexpr (std::is_same_v<Held, bool>) {
                return "a boolean_value";
            } else if constexpr (std::is_same_v<Held, IntValue>) {
                return "an int_value";
            } else if constexpr (std::is_same_v<Held, LongValue>) {
                return "a long_value";
            } else if constexpr (std::is_same_v<Held, StringValue>) {
                return "a string_value";
            } else {
                // Whatever has no branch above must have a field member that names it, or this
                // does not compile.
                return "a " + std::string(held.field);
            }
        },
        value);
}

// The metric that both the name and the alias (whichever are given) name, or why not.
template <typename Metric>
std::optional<Metric> resolve(const CommandMetric &metric, std::optional<Metric> byName,
                              std::optional<Metric> byAlias, std::string &refusal,
                              std::string_view where) {
    // Has to come first: with neither given, both tests below would pass and the result would be
    // empty with no refusal to explain it.
    if (!metric.name && !metric.alias) {
        refusal = described(metric);
        return std::nullopt;
    }
    // An empty byName or byAlias can mean not given or not known, so the metric itself is asked
    // which were given. One unknown identifier refuses the metric even if the other one resolves.
    if ((metric.name && !byName) || (metric.alias && !byAlias)) {
        refusal = "unknown metric " + described(metric) + " of " + std::string(where);
        return std::nullopt;
    }
    if (byName && byAlias && *byName != *byAlias) {
        refusal = "the name \"" + *metric.name + "\" and alias " + std::to_string(*metric.alias) +
                  " name two metrics";
        return std::nullopt;
    }
    // When both are there they are equal by now, so either will do.
    return byName ? byName : byAlias;
}

// The value of a metric of this type, or why the metric's type or value does not fit.
// Boolean metrics take a boolean_value, the latches an int_value of 0 to 255; a datatype,
// when the command gives one, must be the metric's own.
template <typename Value>
std::optional<Value> valueOf(const CommandMetric &metric, const std::string &name, DataType type,
                             std::string &refusal) {
    // A stated datatype that is not the metric's own is refused even if the value itself would
    // fit.
    if (metric.datatype && *metric.datatype != static_cast<uint32_t>(type)) {
        refusal = "wrong type: " + name + " is " + dataTypeName(static_cast<uint32_t>(type)) +
                  ", not " + dataTypeName(*metric.datatype);
        return std::nullopt;
    }
    if constexpr (std::is_same_v<Value, bool>) {
        if (const bool *value = std::get_if<bool>(&metric.value)) {
            return *value;
        }
    } else {
        if (const IntValue *value = std::get_if<IntValue>(&metric.value)) {
            // Checked before the cast, which would turn 256 into 0 and write a latch nobody asked
            // for.
            if (value->value > 0xFF) {
                refusal = "out of range: " + name + " takes 0 to 255, not " +
                          std::to_string(value->value);
                return std::nullopt;
            }
            return static_cast<uint8_t>(value->value);
        }
    }
    // Reached when the variant holds another kind of value, a null and a missing value among them.
    // A latch sent as a long_value ends here too, however small the number.
    refusal = "wrong type: " + name + " is " + dataTypeName(static_cast<uint32_t>(type)) +
              ", and the command carries " + valueKind(metric.value);
    return std::nullopt;
}

} // namespace

// Asks whether a part is present, not what it holds: an output set to false or a latch set to 0
// still needs the DIO_Configure. Line writes alone do not.
bool BoardCommandPlan::configures() const {
    for (unsigned port = 0; port < OLVANE_PORT_COUNT; ++port) {
        if (outputs[port] || latches[port]) {
            return true;
        }
    }
    return tristate.has_value();
}

// Takes the metrics in order and returns at the first that fails. The plan is local until the end,
// so a refusal leaves nothing half planned, and no device call is made here.
Judged<BoardCommandPlan> planBoardCommand(unsigned device, const CommandPayload &command) {
    const std::string where = "board" + std::to_string(device);
    if (command.metrics.empty()) {
        return {std::nullopt, "a command with no metric"};
    }
    BoardCommandPlan plan;
    std::string refusal;
    for (const CommandMetric &metric : command.metrics) {
        // Each lookup is made only for an identifier the metric gives; resolve then settles
        // whether the two agree. Board aliases depend on the device, names do not.
        const std::optional<std::size_t> which = resolve<std::size_t>(
            metric, metric.name ? boardMetricNamed(*metric.name) : std::nullopt,
            metric.alias ? boardMetricOfAlias(device, *metric.alias) : std::nullopt, refusal,
            where);
        if (!which) {
            return {std::nullopt, refusal};
        }
        const std::string name = boardMetricName(*which);
        const BoardMetric what = boardMetric(*which);
        // Comes before the type check, so a write to a property is refused as read-only whatever
        // value it carries.
        if (what.kind == MetricKind::Property) {
            return {std::nullopt, "read-only metric " + name};
        }
        const DataType type = boardMetricType(*which);
        if (what.kind == MetricKind::Latch) {
            const std::optional<uint8_t> latch = valueOf<uint8_t>(metric, name, type, refusal);
            if (!latch) {
                return {std::nullopt, refusal};
            }
            // A latch named twice keeps its last value, since one DIO_Configure carries them all;
            // outputs and tristate behave the same way.
            plan.latches[what.index] = *latch;
            continue;
        }
        // Latches and properties have left the loop body by now, and the kinds that remain are
        // read as booleans.
        const std::optional<bool> level = valueOf<bool>(metric, name, type, refusal);
        if (!level) {
            return {std::nullopt, refusal};
        }
        switch (what.kind) {
        case MetricKind::Line:
            plan.writes.push_back({what.index, *level});
            break;
        case MetricKind::Output:
            plan.outputs[what.index] = *level;
            break;
        // Takes every kind not handled above, so a new MetricKind would set the tristate until it
        // gets a case of its own.
        default:
            plan.tristate = *level;
            break;
        }
    }
    return {plan, {}};
}

// Same course as planBoardCommand, with the node's own names and aliases and a single metric that
// may be written.
Judged<NodeCommandPlan> planNodeCommand(const CommandPayload &command) {
    if (command.metrics.empty()) {
        return {std::nullopt, "a command with no metric"};
    }
    NodeCommandPlan plan;
    std::string refusal;
    for (const CommandMetric &metric : command.metrics) {
        const std::optional<NodeMetric> which = resolve<NodeMetric>(
            metric, metric.name ? nodeMetricNamed(*metric.name) : std::nullopt,
            metric.alias ? nodeMetricOfAlias(*metric.alias) : std::nullopt, refusal, "the node");
        if (!which) {
            return {std::nullopt, refusal};
        }
        const std::string name(nodeMetricName(*which));
        if (*which != NodeMetric::Rebirth) {
            return {std::nullopt, "read-only metric " + name};
        }
        const std::optional<bool> rebirth = valueOf<bool>(metric, name, DataType::Boolean, refusal);
        if (!rebirth) {
            return {std::nullopt, refusal};
        }
        // One true among several is enough. A command that carries only false is still a valid
        // plan, one that asks for nothing.
        plan.rebirth = plan.rebirth || *rebirth;
    }
    return {plan, {}};
}

} // namespace sparkplug
