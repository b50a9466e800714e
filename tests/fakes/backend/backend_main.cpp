// The backend fake as a program of its own, for tests that drive the real program
// from a shell. It starts its own PostgreSQL, serves the backend on a free port of
// 127.0.0.1 and a control interface on another, prints "<backend port>
// <control port>" on its first line of output and serves until SIGTERM or SIGINT,
// when it stops the database and removes its folder.
//
// Control routes (JSON):
//   GET  /control/outbox           the mails sent so far: [{email, code, link}]
//   GET  /control/requests         [{method, path, status}] of every backend request
//   POST /control/profiles         {email, profiles: [{lang_code, level}]}: creates the
//                                  user when new and stores these profiles as theirs
//   POST /control/expire-otps      codes and links sent so far stop working
//   POST /control/fail             {count, status}: the next REST requests fail
//   GET  /control/tokens           every bearer and refresh token the backend was sent
//   POST /control/steps            queues one step for a page probe (any JSON)
//   GET  /control/next             takes the oldest queued step, or null
// Control answers allow any origin, so that a probe inside a page can read them.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <set>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "fakes/backend/backend_fake.h"
#include "fakes/backend/pg_harness.h"

namespace {

using nlohmann::json;
using quorvo::fakes::BackendFake;

// Quotes text as a SQL literal.
std::string literal(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

void answer(httplib::Response& res, const json& body, int status = 200) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

struct Steps {
  std::mutex mutex;
  std::deque<json> queue;
};

void addRoutes(httplib::Server& control, BackendFake& backend, Steps& steps) {
  control.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    res.set_header("Access-Control-Allow-Origin", "*");
  });
  control.Post("/control/steps", [&steps](const httplib::Request& req, httplib::Response& res) {
    auto step = json::parse(req.body, nullptr, false);
    if (step.is_discarded()) {
      answer(res, {{"error", "not JSON"}}, 400);
      return;
    }
    std::lock_guard lock(steps.mutex);
    steps.queue.push_back(std::move(step));
    answer(res, json::object());
  });
  control.Get("/control/next", [&steps](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(steps.mutex);
    if (steps.queue.empty()) {
      answer(res, nullptr);
      return;
    }
    answer(res, steps.queue.front());
    steps.queue.pop_front();
  });
  control.Get("/control/tokens", [&backend](const httplib::Request&, httplib::Response& res) {
    std::set<std::string> tokens;
    for (const auto& request : backend.requests()) {
      auto auth = request.headers.find("authorization");
      if (auth != request.headers.end() && auth->second.starts_with("Bearer ")) {
        auto token = auth->second.substr(7);
        if (token != BackendFake::kPublishableKey) tokens.insert(token);
      }
      auto body = json::parse(request.body, nullptr, false);
      if (body.is_object() && body.value("refresh_token", json()).is_string()) {
        tokens.insert(body["refresh_token"].get<std::string>());
      }
    }
    answer(res, tokens);
  });
  control.Get("/control/outbox", [&backend](const httplib::Request&, httplib::Response& res) {
    json mails = json::array();
    for (const auto& mail : backend.outbox()) {
      mails.push_back({{"email", mail.email}, {"code", mail.code}, {"link", mail.link}});
    }
    answer(res, mails);
  });
  control.Get("/control/requests", [&backend](const httplib::Request&, httplib::Response& res) {
    json seen = json::array();
    for (const auto& request : backend.requests()) {
      seen.push_back(
          {{"method", request.method}, {"path", request.path}, {"status", request.status}});
    }
    answer(res, seen);
  });
  control.Post("/control/profiles", [&backend](const httplib::Request& req,
                                               httplib::Response& res) {
    auto body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.value("email", json()).is_string() ||
        !body.value("profiles", json()).is_array()) {
      answer(res, {{"error", "want {email, profiles: [{lang_code, level}]}"}}, 400);
      return;
    }
    const auto email = body["email"].get<std::string>();
    backend.signIn(email);
    const auto userId = backend.userIdOf(email).value_or("");
    json ids = json::array();
    for (const auto& profile : body["profiles"]) {
      const auto rows = backend.query(
          "INSERT INTO language_profiles (lang_code, level, explanation_lang, user_id) VALUES (" +
          literal(profile.value("lang_code", "")) + ", " + literal(profile.value("level", "B1")) +
          ", 'en', " + literal(userId) + "::uuid) RETURNING to_json(id::text)");
      for (const auto& row : rows) ids.push_back(json::parse(row));
    }
    answer(res, {{"userId", userId}, {"ids", ids}});
  });
  control.Post("/control/expire-otps", [&backend](const httplib::Request&, httplib::Response& res) {
    backend.expireOtps();
    answer(res, json::object());
  });
  control.Post("/control/hostile", [&backend](const httplib::Request& req, httplib::Response& res) {
    auto body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.value("table", json()).is_string()) {
      answer(res, {{"error", "want {table, mode, rows}"}}, 400);
      return;
    }
    backend.setHostile(body["table"].get<std::string>(), body.value("mode", ""),
                       body.value("rows", json::array()).dump());
    answer(res, json::object());
  });
  control.Post("/control/fail", [&backend](const httplib::Request& req, httplib::Response& res) {
    auto body = json::parse(req.body, nullptr, false);
    if (!body.is_object()) body = json::object();
    backend.failNext(body.value("count", 1), body.value("status", 503));
    answer(res, json::object());
  });
}

}  // namespace

int main() {
  // The signals are taken by sigwait below; every thread started later inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  try {
    quorvo::fakes::PgHarness postgres;
    postgres.start();
    {
      BackendFake backend(postgres);
      httplib::Server control;
      Steps steps;
      addRoutes(control, backend, steps);
      const int controlPort = control.bind_to_any_port("127.0.0.1");
      if (controlPort <= 0) throw std::runtime_error("no free port for the control routes");
      std::thread serving([&control] { control.listen_after_bind(); });

      std::printf("%d %d\n", backend.port(), controlPort);
      std::fflush(stdout);

      int signal = 0;
      sigwait(&stopSignals, &signal);
      control.stop();
      serving.join();
    }
    postgres.stop();
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "backend fake: %s\n", error.what());
    return 1;
  }
}
