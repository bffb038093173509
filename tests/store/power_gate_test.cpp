#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/sim/recording_power_actions.h"
#include "store/power_gate.h"

using namespace brimvale;
using namespace brimvale::store;
using namespace std::chrono_literals;
using platform::PowerAction;

class Gate : public ::testing::Test {
protected:
    std::shared_ptr<platform::sim::RecordingPowerActions> actions = std::make_shared<platform::sim::RecordingPowerActions>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    PowerGate gate{actions, clock};

    std::string request(PowerAction action) {
        auto token = gate.request_power_confirmation(action);
        EXPECT_TRUE(token && *token);
        return token && *token ? (*token)->token : std::string();
    }
};

TEST_F(Gate, LockRunsAtOnceWithoutAToken) {
    auto r = gate.request_power_confirmation(PowerAction::lock);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    EXPECT_EQ(actions->performed(), std::vector{PowerAction::lock});
    EXPECT_EQ(gate.pending_count(), 0u);
    actions->set_failing(true);
    EXPECT_EQ(gate.request_power_confirmation(PowerAction::lock).error(), PowerError::action_failed);
}

TEST_F(Gate, TokensAreFreshHexAndSerialise) {
    auto first = gate.request_power_confirmation(PowerAction::restart);
    const std::string second = request(PowerAction::restart);
    ASSERT_TRUE(first && *first);
    EXPECT_NE((*first)->token, second);
    for (const auto& t : {(*first)->token, second}) {
        EXPECT_EQ(t.size(), 32u);
        EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos) << t;
    }
    EXPECT_EQ(serialize_power_token(**first).dump(),
              R"({"token":")" + (*first)->token + R"(","action":"restart","expires_in_ms":15000})");
    EXPECT_EQ(gate.pending_count(), 2u);
    EXPECT_TRUE(actions->performed().empty());
}

TEST_F(Gate, LifetimeIsFifteenSeconds) {
    const std::string in_time = request(PowerAction::sleep);
    clock->advance(14900ms);
    EXPECT_TRUE(gate.confirm_power_action(in_time, PowerAction::sleep));

    const std::string late = request(PowerAction::sleep);
    clock->advance(15000ms);
    EXPECT_EQ(gate.confirm_power_action(late, PowerAction::sleep).error(), PowerError::confirmation_expired);
    EXPECT_EQ(gate.confirm_power_action(late, PowerAction::sleep).error(), PowerError::no_matching_confirmation);
    EXPECT_EQ(actions->performed(), std::vector{PowerAction::sleep});
}

TEST_F(Gate, WrongActionKeepsTheTokenAndUseConsumesIt) {
    const std::string token = request(PowerAction::restart);
    EXPECT_EQ(gate.confirm_power_action(token, PowerAction::shutdown).error(), PowerError::no_matching_confirmation);
    EXPECT_TRUE(gate.confirm_power_action(token, PowerAction::restart));
    EXPECT_EQ(gate.confirm_power_action(token, PowerAction::restart).error(), PowerError::no_matching_confirmation);

    const std::string failing = request(PowerAction::shutdown);
    actions->set_failing(true);
    EXPECT_EQ(gate.confirm_power_action(failing, PowerAction::shutdown).error(), PowerError::action_failed);
    actions->set_failing(false);
    EXPECT_EQ(gate.confirm_power_action(failing, PowerAction::shutdown).error(), PowerError::no_matching_confirmation);

    const std::string cancelled = request(PowerAction::sleep);
    gate.cancel_power_confirmation(cancelled);
    gate.cancel_power_confirmation("");
    EXPECT_EQ(gate.confirm_power_action(cancelled, PowerAction::sleep).error(), PowerError::no_matching_confirmation);
}

TEST_F(Gate, PendingCapAndSweep) {
    std::vector<std::string> tokens;
    for (int i = 0; i < 7; ++i) tokens.push_back(request(PowerAction::sleep));
    tokens.push_back(request(PowerAction::sleep));
    EXPECT_EQ(gate.pending_count(), 8u) << "7 live tokens and a request leave 8";
    const std::string newest = request(PowerAction::sleep);
    EXPECT_EQ(gate.pending_count(), 1u) << "8 live tokens are all discarded";
    EXPECT_EQ(gate.confirm_power_action(tokens[7], PowerAction::sleep).error(), PowerError::no_matching_confirmation);

    // Expired entries are swept first and do not count towards the cap.
    for (int i = 0; i < 7; ++i) request(PowerAction::restart);
    clock->advance(15s);
    request(PowerAction::restart);
    EXPECT_EQ(gate.pending_count(), 1u);
    EXPECT_EQ(gate.confirm_power_action(newest, PowerAction::sleep).error(), PowerError::no_matching_confirmation);
}
