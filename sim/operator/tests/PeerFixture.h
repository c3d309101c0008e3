#pragma once
// A SimOperator in the test process, with http and https clients that trust its CA file.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QXmlStreamReader>
#include <memory>
#include <string>

#include "platform/testing/TempDir.h"
#include "sim/operator/Operator.h"

namespace lumora::sim::test {

class PeerTest : public ::testing::Test {
  protected:
    lumora::test::TempDir dir;
    std::unique_ptr<SimOperator> peer;

    void start(const std::string& scenarioJson) {
        const ScenarioResult r = parseScenario(QByteArray::fromStdString(scenarioJson));
        ASSERT_TRUE(r.scenario) << r.error;
        OperatorOptions options;
        options.runFolder = dir.path();
        peer = std::make_unique<SimOperator>(*r.scenario, options);
    }

    std::unique_ptr<httplib::Client> http() const {
        auto c = std::make_unique<httplib::Client>("127.0.0.1", peer->httpPort());
        c->set_read_timeout(20);
        c->set_url_encode(false);  // paths go out exactly as the tests write them
        return c;
    }

    std::unique_ptr<httplib::SSLClient> https() const {
        auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", peer->httpsPort());
        c->set_ca_cert_path(peer->caFile().c_str());
        c->enable_server_certificate_verification(true);
        c->set_read_timeout(20);
        c->set_url_encode(false);
        return c;
    }

    void setPlan(Endpoint e, const std::string& json) {
        std::string error;
        const auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(json));
        const auto plan = parsePlan(
            e, doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object()), &error);
        ASSERT_TRUE(plan) << error;
        peer->setPlan(e, *plan);
    }
};

// The text between the first `open` and the following `close`; empty when absent.
inline std::string between(const std::string& text, const std::string& open,
                           const std::string& close) {
    const auto a = text.find(open);
    if (a == std::string::npos)
        return {};
    const auto b = text.find(close, a + open.size());
    return b == std::string::npos ? std::string()
                                  : text.substr(a + open.size(), b - a - open.size());
}

// The gateway's XML: inside the comment markers when they are there.
inline std::string gatewayXml(const std::string& body) {
    const std::string inner = between(body, "<!--\r\n", "\r\n-->");
    return inner.empty() ? body : inner;
}

// Text of the first element `name`, or its attribute `attr`; "<none>" when absent.
inline std::string xmlValue(const std::string& xml, const char* name, const char* attr = nullptr) {
    QXmlStreamReader r(QByteArray::fromStdString(xml));
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement() && r.name() == QLatin1String(name)) {
            if (attr) {
                return r.attributes().hasAttribute(QLatin1String(attr))
                           ? r.attributes().value(QLatin1String(attr)).toString().toStdString()
                           : "<none>";
            }
            return r.readElementText().toStdString();
        }
    }
    return "<none>";
}

inline bool isXml(const std::string& text) {
    QXmlStreamReader r(QByteArray::fromStdString(text));
    while (!r.atEnd())
        r.readNext();
    return !r.hasError();
}

}  // namespace lumora::sim::test
