// SPDX-License-Identifier: MIT
// Running a test on every kind of rig: each test is a gtest parameterised test whose
// parameter names the kind of rig (and, for a table of cases, the case), and it gets a
// fresh rig of that kind. A new kind of rig is one more entry in everyRigKind().
#pragma once

#include "Rig.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace conformance {

struct RigKind {
    std::string name; // a gtest name: letters and digits only
    std::function<std::unique_ptr<Rig>()> make;
};

inline void PrintTo(const RigKind &kind, std::ostream *out) {
    *out << kind.name;
}

// Every kind of rig that the conformance tests run on.
const std::vector<RigKind> &everyRigKind();

// The rig of the test, made before the test body runs, so that the five functions never
// reach anything but the test's own boards; renewRig() replaces it with a fresh one (the
// old one goes first, so that two never serve the five functions at once).
class RigHolder {
public:
    explicit RigHolder(const RigKind &kind) : kind_(kind), rig_(kind.make()) {}

    Rig &rig() { return *rig_; }

    Rig &renewRig() {
        rig_.reset();
        rig_ = kind_.make();
        return *rig_;
    }

private:
    const RigKind &kind_;
    std::unique_ptr<Rig> rig_;
};

// A test run once on every kind of rig.
class RigTest : public testing::TestWithParam<RigKind> {
protected:
    Rig &rig() { return holder_.rig(); }
    Rig &renewRig() { return holder_.renewRig(); }

private:
    RigHolder holder_{GetParam()};
};

// A table of cases, each run on every kind of rig.
template <typename Case>
class RigCaseTest : public testing::TestWithParam<std::tuple<RigKind, Case>> {
    using Parameter = testing::WithParamInterface<std::tuple<RigKind, Case>>;

protected:
    Rig &rig() { return holder_.rig(); }
    static const Case &testCase() { return std::get<1>(Parameter::GetParam()); }

private:
    RigHolder holder_{std::get<0>(Parameter::GetParam())};
};

inline auto onEveryRig() {
    return testing::ValuesIn(everyRigKind());
}

template <typename Cases> auto onEveryRigWith(const Cases &cases) {
    return testing::Combine(onEveryRig(), testing::ValuesIn(std::begin(cases), std::end(cases)));
}

inline std::string rigName(const testing::TestParamInfo<RigKind> &info) {
    return info.param.name;
}

// Names a test "<rig>_<case>", the case named by caseName(case, the test's index among
// those of its instantiation).
template <typename Case, typename CaseName> auto rigAndCaseName(CaseName caseName) {
    return [caseName](const testing::TestParamInfo<std::tuple<RigKind, Case>> &info) {
        return std::get<0>(info.param).name + "_" + caseName(std::get<1>(info.param), info.index);
    };
}

} // namespace conformance
