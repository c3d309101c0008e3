#pragma once
// The simulated operator on loopback: the servers the client reaches on the Internet and at
// the operator, played from a Scenario for tests and `make run`.
//
//   http  (127.0.0.1:httpPort)   the probe sites "/site<N>/", the intercepted hotspot probe
//                                "/hotspot-probe", the portal's page "/portal", the control
//                                endpoints "/_control/..."
//   https (127.0.0.1:httpsPort)  the portal's "/portal", "/portal/login", "/portal/logoff";
//                                "/wifi/account", "/wifi/password1", "/wifi/password2";
//                                "/passport/login", "/Set742Cookie.aspx",
//                                "/passport/uimautoreg"; "/update", "/marketing",
//                                "/statistics", "/sync"; plain pages "/page/<name>"
//
// The https certificate is made at start under a private authority whose certificate is
// written to "<run folder>/operator-ca.pem"; only a client given that file trusts the server.
//
// Probe answers follow the link state. While no link of the simulated world is up (the board
// "<run folder>/links", sim/links/LinkBoard.h) it is the scenario's "link"; otherwise the
// newest link's: "online" for a dial or an association, "portal" for a hotspot (or what the
// scenario's "links" pin for the kind). A portal login with verdict 50 makes it "online", the
// logoff "portal", and setLinkState() or the control endpoint whatever they say: for the
// newest link while it lasts, or for the time no link is up.
//
// Every request is recorded. Values of form and query fields appear only for fields known to
// carry nothing secret; passwords, tokens, "Author", session keys, contact and statistics data
// appear as lengths.
//
// Delays and stalls wait on Clock::current(): under a FakeClock a delayed answer comes when
// the test advances the clock.
//
// Threads: the servers answer on their own threads; every public function may be called from
// any thread. The SMS hook runs on the peer's job thread, never inside a request.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/operator/Scenario.h"

namespace lumora::sim {

struct RecordedField {
    std::string source;  // "query" or "body"
    std::string key;
    bool masked = false;
    std::string value;       // empty when masked
    std::size_t length = 0;  // of the value, in bytes
};

struct RecordedRequest {
    std::uint64_t seq = 0;
    std::string scheme;  // "http" or "https"
    std::string method;
    std::string host;  // the Host header
    std::string path;  // without the query
    std::vector<std::string> queryKeys;
    std::vector<RecordedField> fields;  // query fields, then form fields of the body
    std::size_t bodyLength = 0;
    std::string endpoint;  // toString(Endpoint), "probeSite<N>", or "unknown"
    int status = 0;        // 0 while the answer is pending
    std::string outcome;   // what the peer decided (README: outcomes)

    const RecordedField* field(std::string_view key) const;
};

struct OperatorOptions {
    std::string runFolder;  // must exist; the CA file goes here, relative paths start here
    int httpPort = 0;       // 0: any free port
    int httpsPort = 0;
    std::string resourcesDir;  // XmlKey.xml and LoginSettings.xml; empty: the staged Resources
    // Called on a server thread after each answer is decided (the program prints it).
    std::function<void(const RecordedRequest&)> onAnswered;
};

// Receives the operator's SMS to the card: its sender and text.
using SmsHook = std::function<void(const std::string& from, const std::string& text)>;

class SimOperator {
  public:
    // Makes the certificate, writes the CA file, reads the key material and starts both
    // servers. Throws std::runtime_error with the reason (ports taken, key file unreadable).
    SimOperator(Scenario scenario, OperatorOptions options);
    ~SimOperator();  // stop()
    SimOperator(const SimOperator&) = delete;
    SimOperator& operator=(const SimOperator&) = delete;

    int httpPort() const;
    int httpsPort() const;
    std::string httpUrl(std::string_view pathAndQuery = "/") const;   // http://127.0.0.1:<p>...
    std::string httpsUrl(std::string_view pathAndQuery = "/") const;  // https://127.0.0.1:<p>...
    std::string caFile() const;
    std::string probeSiteUrl(int index) const;  // index from 0
    int probeSiteCount() const;
    std::string portalUrl(bool https) const;  // the WLAN portal's address in either form
    std::string hotspotProbeUrl() const;
    std::string signOnUrl() const;
    const Scenario& scenario() const;

    std::string linkState() const;
    void setLinkState(const std::string& state);

    // Replaces an endpoint's plan; its sequence starts again.
    void setPlan(Endpoint e, Plan plan);
    // Ends every stalled request (they answer 503).
    void releaseStalls();
    // Replaces the SMS hook. The default writes "sms <from> <text>" lines to the scenario's
    // card control FIFO when that path exists (never blocking when nobody reads it).
    void setSmsHook(SmsHook hook);

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(std::string_view endpoint) const;
    void clearRequests();
    // Waits (real time, a guard) until `n` requests of `endpoint` ("" any) have been answered.
    bool waitForAnswered(std::string_view endpoint, std::size_t n,
                         std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    // Waits until `n` requests of `endpoint` have arrived (answered or not).
    bool waitForArrived(std::string_view endpoint, std::size_t n,
                        std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    std::string requestsJson() const;

    // Accounts the operator knows now: the scenario's and those registered since.
    std::vector<Account> accounts() const;

    void stop();

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumora::sim
