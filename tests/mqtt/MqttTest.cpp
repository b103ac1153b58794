// MQTT URLs, topic levels and the message payloads.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include <qarn/mqtt/MqttUrl.h>
#include <qarn/mqtt/Payload.h>
#include <qarn/toolkit/Errors.h>

namespace {

using qarn::MqttUrl;

TEST(MqttUrl, GoodUrlsGiveTheirParts) {
    const struct {
        const char* text;
        bool tls;
        const char* user;
        const char* host;
        int port;
        const char* prefix;
    } cases[] = {
        {"mqtt://broker/site1", false, "", "broker", 1883, "site1"},
        {"mqtts://broker/site1", true, "", "broker", 8883, "site1"},
        {"mqtt://gw@10.0.0.2:1884/plant/hall3/", false, "gw", "10.0.0.2", 1884, "plant/hall3"},
        {"mqtts://gw@[::1]:9000/p", true, "gw", "::1", 9000, "p"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const MqttUrl url = qarn::parseMqttUrl(c.text);
        EXPECT_EQ(url.tls, c.tls);
        EXPECT_EQ(url.user, c.user);
        EXPECT_EQ(url.host, c.host);
        EXPECT_EQ(url.port, c.port);
        EXPECT_EQ(url.prefix, c.prefix);
    }
}

TEST(MqttUrl, BadUrlsSayWhy) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://broker/x", "scheme"},
        {"mqtt://gw:secret@broker/x", "no password in the URL"},
        {"mqtt://@broker/x", "empty user"},
        {"mqtt:///x", "no host"},
        {"mqtt://broker:0/x", "port"},
        {"mqtt://broker:70000/x", "port"},
        {"mqtt://broker:12a/x", "port"},
        {"mqtt://broker", "no topic prefix"},
        {"mqtt://broker/", "no topic prefix"},
        {"mqtt://broker/a/+/b", "'+' or '#'"},
        {"mqtt://broker/a//b", "empty level"},
        {"mqtt://[::1/x", "unclosed"},
    };
    for (const auto& [text, why] : cases) {
        try {
            qarn::parseMqttUrl(text);
            ADD_FAILURE() << text << " was taken";
        } catch (const qarn::UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
        }
    }
}

TEST(TopicLevel, TagAndLineNamesMustBeOneLevel) {
    for (const char* good : {"volts", "L1-power", "temp_2", "Zähler"}) {
        EXPECT_EQ(qarn::topicLevelProblem(good), "") << good;
    }
    for (const char* bad : {"", "a/b", "a+", "#", "set", "$health"}) {
        EXPECT_NE(qarn::topicLevelProblem(bad), "") << bad;
    }
}

qarn::TagResult good(std::vector<uint8_t> bytes) {
    qarn::TagResult r;
    r.ok = true;
    r.value = std::move(bytes);
    r.time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123));
    return r;
}

TEST(Payload, ValuesAsJsonScaledWithUnitAndTime) {
    const qarn::ValueType ushort{ICU_UNSIGNED_SHORT, 2, ICU_NONE};
    const qarn::ValueType shorts{ICU_SHORT_ARRAY, 4, ICU_SHORT};
    const qarn::ValueType boolean{ICU_BOOLEAN, 1, ICU_NONE};
    const qarn::ValueType real{ICU_FLOAT, 4, ICU_NONE};
    uint16_t v = 4660;
    std::vector<uint8_t> ushortBytes(2);
    std::memcpy(ushortBytes.data(), &v, 2);
    const int16_t pair[2] = {-2, 7};
    std::vector<uint8_t> pairBytes(4);
    std::memcpy(pairBytes.data(), pair, 4);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<uint8_t> nanBytes(4);
    std::memcpy(nanBytes.data(), &nan, 4);
    qarn::TagScaling tenth;
    tenth.scale = 0.1;
    tenth.offset = -6;
    tenth.unit = "V";
    const struct {
        qarn::ValueType type;
        std::vector<uint8_t> bytes;
        qarn::TagScaling scaling;
        nlohmann::json value;
    } cases[] = {
        {ushort, ushortBytes, {}, 4660},
        {ushort, ushortBytes, tenth, 460.0},
        {shorts, pairBytes, tenth, {-6.2, -5.3}},
        {boolean, {1}, tenth, true},
        {real, nanBytes, {}, nullptr},
    };
    for (const auto& c : cases) {
        const qarn::Payload p = qarn::tagPayload(c.type, good(c.bytes), c.scaling);
        const nlohmann::json j = nlohmann::json::parse(p.text);
        SCOPED_TRACE(p.text);
        if (c.value.is_array() || c.value.is_number_float()) {
            ASSERT_EQ(j["value"].size(), c.value.size());
            for (size_t i = 0; i < c.value.size(); ++i) {
                const nlohmann::json& want = c.value.is_array() ? c.value[i] : c.value;
                const nlohmann::json& got = j["value"].is_array() ? j["value"][i] : j["value"];
                EXPECT_NEAR(got.get<double>(), want.get<double>(), 1e-9);
            }
        } else {
            EXPECT_EQ(j["value"], c.value);
        }
        EXPECT_EQ(j["ok"], true);
        EXPECT_EQ(j["time"], "2023-11-14T22:13:20.123Z");
        EXPECT_EQ(j.contains("unit"), !c.scaling.unit.empty());
        // On-change compares everything but the time.
        EXPECT_EQ(p.subject.find("time"), std::string::npos);
    }
}

TEST(Payload, AFailureCarriesNoValueButTheError) {
    qarn::TagResult r;
    r.code = -6;
    r.text = "Communication error (device gone: hang-up)";
    const nlohmann::json j = nlohmann::json::parse(
        qarn::tagPayload({ICU_UNSIGNED_SHORT, 2, ICU_NONE}, r, {}).text);
    EXPECT_EQ(j["ok"], false);
    EXPECT_TRUE(j["value"].is_null());
    EXPECT_EQ(j["error"], "error -6: Communication error (device gone: hang-up)");
}

TEST(Payload, ScaledWritesGoBackToTheRawValue) {
    qarn::TagScaling s;
    s.scale = 0.1;
    s.offset = 5;
    const struct {
        qarn::ValueType type;
        const char* text;
        const char* raw;  // null: refused
    } cases[] = {
        {{ICU_UNSIGNED_SHORT, 2, ICU_NONE}, "128.4", "1234"},
        {{ICU_SHORT, 2, ICU_NONE}, "-7", "-120"},
        {{ICU_FLOAT, 4, ICU_NONE}, "6", "10"},
        {{ICU_BOOLEAN, 1, ICU_NONE}, "true", "true"},  // not a number: as given
        {{ICU_UNSIGNED_SHORT, 2, ICU_NONE}, "12V", nullptr},
        {{ICU_UNSIGNED_SHORT, 2, ICU_NONE}, "", nullptr},
    };
    for (const auto& c : cases) {
        std::string raw, error;
        const bool ok = qarn::unscaleWrite(c.type, s, c.text, raw, error);
        EXPECT_EQ(ok, c.raw != nullptr) << c.text;
        if (ok && c.raw != nullptr) {
            EXPECT_EQ(raw, c.raw) << c.text;
        }
    }
}

}  // namespace
