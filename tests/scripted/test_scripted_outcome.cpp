// What a connection tells of its last request, through the scripted client: the outcome, that
// no operation leaves an earlier one behind, the one log line of each failed request, and the
// reason of a login that got no answer.
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Cluster/ClusterFileSystemQueries.h"
#include "Cluster/ClusterSnapshotQueries.h"
#include "tests/scripted/ScriptedFixture.h"

using Cluster::CRequestOutcome;
using Cluster::REQUEST_GET;

namespace {

const char kRefused[] =
    "Failed to connect to backup-cluster port 8000 after 2 ms: Couldn't "
    "connect to server (Connection refused)";

scripted::Reply Reply(long status, const std::string& body, long retryAfter = -1) {
    scripted::Reply reply;
    reply.status = status;
    reply.body = body;
    reply.retryAfterSeconds = retryAfter;
    return reply;
}

scripted::Reply TransportFailure(int code, const std::string& text, bool sent) {
    scripted::Reply reply;
    reply.transportCode = code;
    reply.transportText = text;
    reply.sent = sent;
    return reply;
}

class ScriptedOutcomeTest : public scripted_test::ScriptedTest {
  protected:
    void SetUp() override {
        ScriptedTest::SetUp();
        m_previousWriter = g_ptrLogWriter;
        g_ptrLogWriter = log;
    }
    void TearDown() override {
        g_ptrLogWriter = m_previousWriter;
        ScriptedTest::TearDown();
    }

    CRequestOutcome Get(const std::string& path) {
        std::string reply;
        connection->SendRequest(REQUEST_GET, path, "", reply, true);
        return connection->GetLastRequestOutcome();
    }

    boost::shared_ptr<RecordingLogWriter> log = boost::make_shared<RecordingLogWriter>(2);

  private:
    boost::shared_ptr<CLogWriterInterface> m_previousWriter;
};

TEST_F(ScriptedOutcomeTest, EveryOperationStartsItsOwnOutcome) {
    EXPECT_FALSE(Get("/v2/snapshots/").sent);  // no client yet
    LogIn();
    const std::string busy = R"({"error_class":"ClusterBusyError","description":"try later"})";
    scripted::Queue(Reply(503, busy, 7));
    CRequestOutcome outcome = Get("/v2/snapshots/");
    EXPECT_TRUE(outcome.sent);
    EXPECT_EQ(503, outcome.httpStatus);
    EXPECT_EQ(0, outcome.transportCode);
    EXPECT_EQ(7, outcome.retryAfterSeconds);
    EXPECT_EQ("ClusterBusyError", outcome.errorClass);
    EXPECT_EQ("try later", outcome.description);
    scripted::Queue(200, "{}");
    outcome = Get("/v2/snapshots/");
    EXPECT_EQ(200, outcome.httpStatus);
    EXPECT_EQ(-1, outcome.retryAfterSeconds);
    EXPECT_EQ("", outcome.description);

    // Refused before sending: nothing of the busy reply is left.
    Cluster::CFileSystemQueries files(connection, parser);
    Cluster::CSnapshotQueries snapshots(connection, parser);
    std::list<Cluster::CDirectoryEntry> entries;
    std::list<Cluster::CSnapshotDiffInfo> changes;
    Cluster::CDirectoryEntry attributes;
    std::string next;
    std::string reply;
    const std::vector<std::function<CZuError()>> refused = {
        [&] { return files.GetDirectoryEntries("/", entries, next, 0, "//elsewhere/"); },
        [&] { return snapshots.GetSnapshotDiff(1, 2, changes, next, "http://elsewhere/"); },
        [&] { return files.GetFileAttributes("relative", attributes, 0); },
        [&] {
            return connection->SendRequest(REQUEST_GET, "/", "", reply, {{"header", "X: y"}}, true);
        },
    };
    for (const auto& operation : refused) {
        scripted::Queue(Reply(503, busy, 7));
        Get("/v2/snapshots/");
        EXPECT_TRUE(operation().IsError());
        outcome = connection->GetLastRequestOutcome();
        EXPECT_FALSE(outcome.sent);
        EXPECT_EQ(0, outcome.httpStatus);
        EXPECT_EQ(-1, outcome.retryAfterSeconds);
        EXPECT_EQ("", outcome.errorClass);
        EXPECT_EQ(0.0, outcome.elapsedSeconds);
    }
    EXPECT_EQ(6u, scripted::TakeRequests().size());  // none but the busy ones and the success
}

TEST_F(ScriptedOutcomeTest, OnlyStringMembersOfAJsonObjectSpeakBoundedAndMasked) {
    LogIn();
    const std::string flood(100000, 'x');
    const struct {
        std::string body;
        std::string description;
    } cases[] = {
        {R"({"description":"caf\u00e9 {\"password\":\"hunter2\"}"})",
         "caf\xC3\xA9 {\"password\":\"***\"}"},
        {R"({"description":"first","description":"last"})", "last"},
        {R"({"description":"first","description":7})", ""},
        {R"({"inner":{"description":"x"}})", ""},
        {R"([{"description":"x"}])", ""},
        {R"({"description":"x"} trailing)", ""},
        {std::string(R"({"description":"x"})") + '\0', ""},
        {R"({"description":")" + flood + "\"}",
         flood.substr(0, 65536) + "\xE2\x80\xA6 [100000 bytes]"},
    };
    for (const auto& row : cases) {
        scripted::Queue(500, row.body);
        EXPECT_EQ(row.description, Get("/").description) << row.body.substr(0, 60);
    }
    // A body that a limit cut short is no error reply.
    scripted::QueueCutShort(200, R"({"description":"x"})", "the reply exceeded the limit");
    EXPECT_EQ("", Get("/").description);
    scripted::TakeRequests();
}

TEST_F(ScriptedOutcomeTest, EachFailedRequestIsLoggedOnceWithSecretsMasked) {
    scripted::Queue(200, R"({"bearer_token":"t"})");
    ASSERT_FALSE(connection->Connect("https://u:s3cret@cluster", "admin", "admin").IsError());
    scripted::Queue(
        Reply(503, R"({"error_class":"Busy","description":"{\"password\":\"p\"}"})", 7));
    Get("/v1/files/%2Fa/entries/?after=x");
    scripted::Queue(TransportFailure(scripted::kCouldNotConnect, kRefused, false));
    std::string reply;
    const CZuError error = connection->SendRequest(Cluster::REQUEST_POST, "/v2/snapshots/",
                                                   R"({"password":"p"})", reply, true);
    // The message is the one the library always gave.
    EXPECT_EQ(
        "Error: API failed. operation [1]. URL[https://***@cluster/v2/snapshots/]. Body "
        "[{\"password\":\"***\"}] Response []",
        error.GetMessage());
    scripted::Queue(200, "{}");
    Get("/v2/snapshots/");

    const std::vector<std::string>& lines = log->lines;
    ASSERT_EQ(std::vector<int>({2, 1, 1, 2}), log->levels);  // login, two failures, success
    EXPECT_EQ(0u, lines[1].find("Http request failed: GET [https://***@cluster/v1/files/%2Fa/"
                                "entries/?after=x], HTTP status 503, error_class [Busy], "
                                "description [{\"password\":\"***\"}], retry after 7 s, 0."))
        << lines[1];
    EXPECT_EQ(0u, lines[2].find("Http request failed: POST [https://***@cluster/v2/snapshots/], "
                                "no reply, transport [" +
                                std::string(kRefused) + "] (code 7), not sent, 0."))
        << lines[2];
    scripted::TakeRequests();
}

TEST_F(ScriptedOutcomeTest, ALoginWithoutAnyAnswerNamesTheTransportsCause) {
    const struct {
        scripted::Reply reply;
        std::string reason;
    } cases[] = {
        {TransportFailure(scripted::kCouldNotConnect, kRefused, false), kRefused},
        {TransportFailure(scripted::kGotNothing, "Empty reply from server", true),
         "Empty reply from server"},
        {Reply(401, R"({"description":"invalid password"})"), "invalid password"},
        {Reply(401, ""), "authentication failed"},
        {Reply(502, "<html>Bad Gateway</html>"), "authentication failed"},
        // A flooded description reaches the host's event log only in part.
        {Reply(401, R"({"description":")" + std::string(100000, 'x') + "\"}"),
         std::string(64 * 1024, 'x') + "… [100000 bytes]"},
    };
    for (const auto& row : cases) {
        events->messages.clear();
        log->lines.clear();
        log->levels.clear();
        scripted::Queue(row.reply);
        EXPECT_TRUE(connection->Connect(scripted_test::kBaseUrl, "admin", "admin").IsError());
        EXPECT_EQ(std::vector<std::string>({"Login to the storage cluster failed: request "
                                            "/v1/session/login, reason: " +
                                            row.reason}),
                  events->messages);
        EXPECT_EQ(std::vector<int>({1}), log->levels);  // the request's line, no other
    }
    scripted::TakeRequests();
}

}  // namespace

namespace {

TEST_F(ScriptedOutcomeTest, ARaisedAbandonFlagStopsEveryRequestBeforeItIsSent) {
    auto flag = std::make_shared<std::atomic<bool>>(true);
    // Set before the first login: it must reach the client that Connect makes.
    connection->SetAbandonFlag(flag);
    EXPECT_FALSE(Get("/v2/snapshots/").sent);  // still not logged in
    EXPECT_TRUE(connection->Connect(scripted_test::kBaseUrl, "admin", "admin").IsError());
    CRequestOutcome outcome = connection->GetLastRequestOutcome();
    EXPECT_FALSE(outcome.sent);
    EXPECT_EQ(42, outcome.transportCode);
    EXPECT_EQ("the request was cancelled", outcome.transportText);
    EXPECT_TRUE(scripted::TakeRequests().empty());

    *flag = false;
    LogIn();
    *flag = true;
    outcome = Get("/v2/snapshots/");
    EXPECT_EQ(42, outcome.transportCode);
    EXPECT_TRUE(scripted::TakeRequests().empty());
    *flag = false;
    scripted::Queue(200, "[]");
    EXPECT_EQ(200, Get("/v2/snapshots/").httpStatus);
}

}  // namespace
