/*
 * Carries out the Ask page's commands against the ChatThreadStore, reaching every outside effect
 * through the ChatDependencies callbacks. send checks the draft and takes a request from the
 * store. runSend then resolves access, calls the model and finishes the request with an answer or
 * an error message. After each blocking step it checks that the origin is still current and that
 * the user did not stop. toggleSave and saveCorrection share one pattern: claim state on the
 * message inside updateMessage, do the blocking write outside it, then release, re-checking
 * canSave so that a profile or account change in the meantime records nothing.
 */
#include "core/chat/chat_operations.h"

#include <algorithm>
#include <charconv>

#include "core/correction/flow_log.h"
#include "core/llm/text/acceptance.h"
#include "core/llm/text/js_text.h"

namespace quorvo::chat {

using nlohmann::json;

namespace {

const correction::FlowLogger& log() {
  static const correction::FlowLogger logger("ask");
  return logger;
}

// Only these three actions are accepted by send; any other action string is a ChatInputError.
bool isChatAction(const std::string& action) {
  return action == "ask" || action == "translate" || action == "check";
}

// Only the language, level and explanation language carry over into the model's profile type.
llm::LlmProfile forModel(const data::LlmProfile& profile) {
  return {profile.langCode, profile.level, profile.explanationLang};
}

// Gathers the answer texts of all earlier turns for acceptLearnerCorrection to compare against.
std::vector<std::string> earlierAnswerTexts(const std::vector<llm::text::ChatTurn>& turns) {
  std::vector<std::string> texts;
  for (const auto& turn : turns) {
    try {
      for (auto& text : llm::text::answerTexts(llm::text::askResultFrom(turn.answer))) {
        texts.push_back(std::move(text));
      }
    } catch (const std::exception&) {
      // An answer that does not read as a chat answer adds no texts.
    }
  }
  return texts;
}

// Yields an empty string for a non-object, a missing member or a non-string member, so absent
// fields read as "".
std::string textOf(const json& object, const char* name) {
  if (!object.is_object()) return {};
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The saved-word target of a slot, or nothing when the slot has none.
std::optional<data::ChatSourceMessage> slotTarget(const ChatMessage& m, const std::string& slot) {
  data::ChatSourceMessage target;
  // For "word", a lookup message uses its own question with the result's translation. Other
  // messages use the learningUnit's text and meaning, and yield nothing when learningUnit is
  // missing.
  if (slot == "word") {
    if (m.operation == "lookup") {
      target = {m.question, textOf(m.result, "translation")};
    } else {
      const auto unit = m.result.find("learningUnit");
      if (unit == m.result.end() || !unit->is_object()) return std::nullopt;
      target = {textOf(*unit, "text"), textOf(*unit, "meaning")};
    }
  } else {
    // For a variant slot, at() throws when "variants" is missing or the index is past its end,
    // rather than yielding nothing.
    const auto index = std::stoul(slot);
    const auto& variants = m.result.at("variants");
    const auto& variant = variants.at(index);
    target = {textOf(variant, "text"), textOf(variant, "translation")};
  }
  // A text of only whitespace counts as no target, and an empty translation is sent as none.
  if (llm::text::jsTrim(target.text).empty()) return std::nullopt;
  if (target.translation && target.translation->empty()) target.translation.reset();
  return target;
}

// Returns null when a variant index is past the saved list, which makes the caller give up the
// slot.
std::optional<std::int64_t>* slotValue(ChatMessage& m, const std::string& slot) {
  if (slot == "word") return &m.savedWord;
  const auto index = std::stoul(slot);
  return index < m.saved.size() ? &m.saved[index] : nullptr;
}

// "word" or a variant index (a number or its digits); anything else is refused.
std::string slotName(const json& slot) {
  // A string slot must be exactly "word" or only digits that fit in 32 bits; it is normalised, so
  // "007" becomes "7", while "", "3a" and "-1" are refused.
  if (slot.is_string()) {
    const auto text = slot.get<std::string>();
    if (text == "word") return text;
    std::uint32_t index = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), index);
    if (!text.empty() && ec == std::errc() && end == text.data() + text.size()) {
      return std::to_string(index);
    }
  } else if (slot.is_number_unsigned() ||
             (slot.is_number_integer() && slot.get<std::int64_t>() >= 0)) {
    return std::to_string(slot.get<std::int64_t>());
  }
  throw ChatInputError("unknown save slot: " + slot.dump());
}

}  // namespace

json ChatNotice::toJson() const {
  // A finished toast text wins over a key; with neither set, the notice is null.
  if (!toast.empty()) return {{"toast", toast}};
  if (!toastKey.empty()) return {{"toastKey", toastKey}};
  return nullptr;
}

ChatOperations::ChatOperations(ChatDependencies deps) : deps_(std::move(deps)) {}

// Emit failures are only logged, so a save that already happened is not reported as failed.
void ChatOperations::emitAskResult() {
  try {
    if (deps_.emit) deps_.emit("ask-result");
  } catch (const std::exception& e) {
    log().warn("failed to emit ask-result:", e.what());
  }
}

void ChatOperations::pushError(const ChatOrigin& origin, const std::string& text, bool auth) {
  deps_.store->pushIfCurrent(origin, ChatMessage::error(text, auth));
}

ChatNotice ChatOperations::send(const std::string& action) {
  if (!isChatAction(action)) throw ChatInputError("unknown chat action: " + action);
  auto& store = *deps_.store;
  const auto draft = store.draft();
  // The limit applies to the untrimmed draft: 501 code units, counting surrounding spaces, are
  // refused even if the trimmed question is shorter.
  if (llm::text::utf16Length(draft) > kMaxQuestionLength) {
    throw ChatInputError("question is longer than " + std::to_string(kMaxQuestionLength) +
                         " characters");
  }
  const auto question = llm::text::jsTrim(draft);
  // A blank question or a request already in flight returns an empty notice, not an error.
  if (question.empty() || store.sending()) return {};

  try {
    // The settings file is written, and every window told, only when the choice changed:
    // a send is not kept waiting for a disk write that changes nothing.
    const bool unchanged = deps_.loadChatAction && deps_.loadChatAction() == action;
    if (deps_.saveChatAction && !unchanged) deps_.saveChatAction(action);
  } catch (const std::exception& e) {
    log().debug("failed to save chat action", {{"error", e.what()}});
  }
  store.resetIfIdle();

  // Without an LLM profile, an origin or a request slot, send quietly does nothing.
  const auto profile = deps_.llmProfile ? deps_.llmProfile() : std::nullopt;
  if (!profile) return {};
  const auto origin = store.origin(*profile);
  if (!origin) return {};

  const auto request = store.beginRequest(*origin, question, action);
  if (!request) return {};
  ChatNotice notice;
  // endRequest runs on both paths, so the store's request ends even when runSend throws; the
  // exception still reaches the caller.
  try {
    notice = runSend(action, *origin, *request, question, *profile);
  } catch (...) {
    store.endRequest(request->id);
    throw;
  }
  store.endRequest(request->id);
  return notice;
}

ChatNotice ChatOperations::runSend(const std::string& action, const ChatOrigin& origin,
                                   const ChatThreadStore::Request& request,
                                   const std::string& question, const data::LlmProfile& profile) {
  auto& store = *deps_.store;
  const auto& texts = *deps_.texts;
  // Every earlier turn of the thread; the operation sends the last few. The user
  // message just pushed is not an answer, so it is not among them.
  const auto history = store.history();
  // The same token becomes the model call's abortSignal, so a Stop or the deadline ends the call.
  const auto token = request.token;

  // A user's Stop, a time-out and a chat that went away are told apart by the reason.
  auto stopped = [&] { return token->reason() == std::optional<std::string>(kReasonCancelled); };

  try {
    const auto modelId = deps_.loadModel ? deps_.loadModel() : std::string();
    const auto access = deps_.resolveAccess(modelId);
    // An answer for a chat that changed or was stopped is dropped without any message.
    if (!store.isCurrent(origin) || stopped()) return {};
    // Each access failure adds an error message flagged as an auth error and ends the send.
    switch (access.kind) {
      case llm::LlmAccess::Kind::NoApiKey:
        pushError(origin, texts.noApiKeyText(), true);
        return {};
      case llm::LlmAccess::Kind::KeyringError:
        log().error("failed to read API key", {{"error", access.error}});
        pushError(origin, texts.keyringUnavailableText(), true);
        return {};
      case llm::LlmAccess::Kind::NoSession:
        pushError(origin, texts.noSessionText(), true);
        return {};
      case llm::LlmAccess::Kind::Ok:
        break;
    }

    // The deadline (kChatTimeout, 30 s by default) starts only after access is resolved, so the
    // model lookup is not counted.
    token->setDeadline(CancellationToken::Clock::now() + deps_.timeout);
    llm::AskQuestionRequest ask;
    ask.question = question;
    ask.operation = action;
    ask.model = *access.model;
    ask.profile = forModel(profile);
    ask.abortSignal = token;
    ask.history = history;
    auto answer = deps_.askQuestion(ask);
    if (!store.isCurrent(origin) || stopped()) return {};

    switch (answer.status) {
      // Rejections and validation errors come back as a toast only; no message is added to the
      // thread.
      case llm::LlmOperationStatus::Rejected:
        return {texts.rejectionText(answer.reason), {}};
      case llm::LlmOperationStatus::ValidationError:
        return {texts.validationErrorText(*answer.validationError), {}};
      case llm::LlmOperationStatus::LlmError: {
        const auto text = texts.llmErrorText(*answer.callError);
        // A model error becomes an error message in the thread, flagged as auth when its text is a
        // credential error.
        store.finishRequest(origin, ChatMessage::error(text, texts.isCredentialErrorText(text)),
                            request.id);
        return {};
      }
      case llm::LlmOperationStatus::Ok:
        break;
    }

    auto result = std::move(*answer.data);
    // learnerCorrection is read before the result is moved into the message.
    const auto learner =
        result.contains("learnerCorrection") ? result["learnerCorrection"] : json();
    const auto correction =
        llm::text::acceptLearnerCorrection(question, action, learner, earlierAnswerTexts(history));
    const auto variantsCount = result.contains("variants") && result["variants"].is_array()
                                   ? result["variants"].size()
                                   : 0;
    auto message = ChatMessage::assistant(question, action, origin, std::move(result));
    if (correction) {
      // The correction starts "idle" with a fresh event id kept on the message, so each later
      // retry sends the same id.
      message.correctionSave =
          CorrectionSave{correction->original, correction->result, "idle", deps_.newUuid()};
    }
    const auto id = store.finishRequest(origin, std::move(message), request.id);
    // When the store does not take the message, no correction save, record or credit refresh
    // follows.
    if (!id) return {};
    if (correction) {
      // Only the message id is captured: saveCorrection re-reads the message and its origin when
      // it runs.
      deps_.runInBackground([this, messageId = *id] { saveCorrection(messageId); });
    }
    log().debug("ask complete", {{"variantsCount", variantsCount}});

    // A missing usage is recorded as a default-constructed LlmUsage.
    const auto usage = answer.usage.value_or(llm::LlmUsage{});
    // Everything is captured by value, because these jobs run after runSend has returned.
    deps_.runInBackground([save = deps_.saveLlmRequest, model = ask.model.modelId, usage,
                           profileId = origin.profileId, token = writeToken(origin)] {
      try {
        if (save) save(model, usage, profileId, token);
      } catch (const std::exception& e) {
        log().error("failed to save llm request:", e.what());
      }
    });
    deps_.runInBackground([refresh = deps_.refreshCredits] {
      try {
        if (refresh) refresh();
      } catch (const std::exception& e) {
        log().debug("failed to refresh credits", {{"error", e.what()}});
      }
    });
    return {};
  } catch (const OperationAborted&) {
    if (!store.isCurrent(origin) || stopped()) return {};
    // Only the request's own time-out is worth a word; a chat that went away is silent.
    if (token->reason() == std::optional<std::string>(kReasonTimeout)) {
      store.finishRequest(origin, ChatMessage::error(texts.aiErrorText("network"), false),
                          request.id);
    }
    return {};
  } catch (const std::exception& e) {
    if (!store.isCurrent(origin) || stopped()) return {};
    log().error("failed to ask:", e.what());
    store.finishRequest(origin, ChatMessage::error(texts.aiErrorText("unknown"), false),
                        request.id);
    return {};
  }
}

void ChatOperations::stop() {
  deps_.store->stopRequest();
}

void ChatOperations::close() {
  deps_.store->clear();
}

void ChatOperations::setDraft(std::string draft) {
  deps_.store->setDraft(std::move(draft));
}

ChatNotice ChatOperations::toggleSave(std::int64_t messageId, const json& slotValueJson) {
  // An unknown slot throws before any message is looked up.
  const auto slot = slotName(slotValueJson);
  auto& store = *deps_.store;
  const auto found = store.message(messageId);
  // A missing message, a user message or a message without an origin does nothing.
  if (!found || found->role != ChatMessage::Role::Assistant || !found->origin) return {};
  // For example, with three variants saved has size 3, so slot "3" throws.
  if (slot != "word" && std::stoul(slot) >= found->saved.size()) {
    throw ChatInputError("unknown save slot: " + slot);
  }
  const auto origin = *found->origin;
  const auto ids = deps_.profileIds ? deps_.profileIds() : std::vector<std::int64_t>{};
  if (!store.canSave(origin, ids)) return {};

  // Take the slot: one save or removal of it at a time.
  std::optional<std::int64_t> savedId;
  std::optional<data::ChatSourceMessage> target;
  std::string actionKey;
  // A busy slot or a slot with no target refuses. A slot holding an id is taken for removal.
  // Otherwise the slot's idempotency key is made once and kept, so a repeated save sends the same
  // key.
  const bool taken = store.updateMessage(messageId, [&](ChatMessage& m) {
    if (m.busySlots.count(slot)) return false;
    auto* value = slotValue(m, slot);
    if (!value) return false;
    savedId = *value;
    if (!savedId) {
      target = slotTarget(m, slot);
      if (!target) return false;
      auto& key = m.idempotencyKeys[slot];
      if (key.empty()) key = deps_.newUuid();
      actionKey = key;
    }
    m.busySlots.insert(slot);
    return true;
  });
  if (!taken) return {};

  // With nullopt the slot keeps its old value; an empty inner value clears the saved id; a number
  // records it.
  auto release = [&](std::optional<std::optional<std::int64_t>> newValue) {
    store.updateMessage(messageId, [&](ChatMessage& m) {
      m.busySlots.erase(slot);
      if (newValue) {
        if (auto* value = slotValue(m, slot)) *value = *newValue;
      }
      return true;
    });
  };

  try {
    if (savedId) {
      deps_.deleteVocabularyGap(*savedId);
      release(std::optional<std::int64_t>());
      emitAskResult();
      return {};
    }
    const auto id =
        deps_.saveChatSource(*target, origin.profileId, origin.profile.langCode,
                             origin.profile.explanationLang, actionKey, writeToken(origin));
    // A non-positive id counts as a failure and takes the catch path.
    if (id <= 0) throw std::runtime_error("Learning unit save returned no committed ID");
    // Profile ids are read again after the blocking save. If the origin is no longer savable, the
    // slot is freed without recording the id.
    if (!store.canSave(origin, deps_.profileIds ? deps_.profileIds() : ids)) {
      release(std::nullopt);
      return {};
    }
    release(std::optional<std::int64_t>(id));
    emitAskResult();
    return {};
  } catch (const std::exception& e) {
    log().error("failed to save for practice:", e.what());
    // After a failure the slot is freed with its old value; the toast key is returned only while
    // the origin is still savable.
    release(std::nullopt);
    if (!store.canSave(origin, deps_.profileIds ? deps_.profileIds() : ids)) return {};
    return {{}, "unit.saveFailed"};
  }
}

void ChatOperations::saveCorrection(std::int64_t messageId) {
  auto& store = *deps_.store;
  const auto ids = [&] {
    return deps_.profileIds ? deps_.profileIds() : std::vector<std::int64_t>{};
  };
  const auto found = store.message(messageId);
  if (!found || !found->correctionSave || !found->origin) return;
  const auto origin = found->origin;
  if (!store.canSave(*origin, ids())) return;
  // The change runs under the store's lock: it only takes the save, so two runs never
  // store the same correction side by side.
  std::optional<CorrectionSave> save;
  store.updateMessage(messageId, [&](ChatMessage& m) {
    if (!m.correctionSave) return false;
    auto& state = m.correctionSave->state;
    // Only "idle" and "error" go on, so a failed save can be retried with the same event id.
    if (state == "saved" || state == "saving") return false;
    state = "saving";
    save = *m.correctionSave;
    return true;
  });
  if (!save) return;

  auto finish = [&](const std::string& state) {
    store.updateMessage(messageId, [&](ChatMessage& m) {
      if (!m.correctionSave) return false;
      m.correctionSave->state = state;
      return true;
    });
  };
  try {
    data::SaveCorrectionOptions options;
    options.sourceApp = "ask-check";
    // The event id comes from the message, so each retry of this correction sends the same id.
    options.sourceEventId = save->eventId;
    options.writeToken = writeToken(*origin);
    const auto id = deps_.saveCorrection(save->original, save->result, origin->profileId, options);
    // If the origin is no longer savable, the state is left as it is.
    if (!store.canSave(*origin, ids())) return;
    // A non-positive id marks the save "error".
    finish(id > 0 ? "saved" : "error");
    if (id > 0) emitAskResult();
  } catch (const std::exception& e) {
    log().error("failed to save correction:", e.what());
    if (store.canSave(*origin, ids())) finish("error");
  }
}

bool ChatOperations::startFromLookup(const json& payload) {
  const auto refuse = [](const std::string& why) {
    log().warn("look-up not taken into the chat:", why);
    return false;
  };
  if (!payload.is_object()) return refuse("payload is not an object");
  const auto question = payload.find("question");
  if (question == payload.end() || !question->is_string() ||
      llm::text::jsTrim(question->get<std::string>()).empty()) {
    return refuse("missing question");
  }
  const auto result = payload.find("result");
  if (result == payload.end() || !result->is_object()) return refuse("missing result");
  // Both reply and translation must be strings.
  for (const char* name : {"reply", "translation"}) {
    const auto member = result->find(name);
    if (member == result->end() || !member->is_string()) {
      return refuse(std::string("result without ") + name);
    }
  }
  const auto variants = result->find("variants");
  // Every variant must be an object with a string text; an empty array passes.
  if (variants == result->end() || !variants->is_array() ||
      !std::all_of(variants->begin(), variants->end(), [](const json& v) {
        return v.is_object() && v.contains("text") && v["text"].is_string();
      })) {
    return refuse("result without variants");
  }
  const auto notes = result->find("notes");
  // Notes are optional, but when present they must be a string or null.
  if (notes != result->end() && !notes->is_string() && !notes->is_null()) {
    return refuse("result with ill-typed notes");
  }
  const auto origin = chatOriginFrom(payload.value("origin", json()));
  if (!origin) return refuse("missing origin");

  // Only these members of the result are kept; any others are dropped.
  json kept = {{"reply", (*result)["reply"]},
               {"translation", (*result)["translation"]},
               {"variants", *variants}};
  if (notes != result->end() && notes->is_string()) kept["notes"] = *notes;
  // What the card saved before the hand-over shows saved in the chat, so that it is
  // not saved a second time from there.
  std::vector<ChatThreadStore::CarriedSave> saved;
  const auto carried = payload.find("saved");
  if (carried != payload.end() && carried->is_array()) {
    // A malformed carried entry is skipped rather than refusing the whole hand-over.
    for (const auto& entry : *carried) {
      if (!entry.is_object() || !entry.contains("text") || !entry["text"].is_string() ||
          !entry.contains("id") || !entry["id"].is_number_integer()) {
        continue;
      }
      saved.push_back({entry["text"].get<std::string>(), entry["id"].get<std::int64_t>()});
    }
  }
  // The store refuses when the chat state the card was made for is gone.
  if (!deps_.store->startFromLookup(question->get<std::string>(), kept, *origin, saved)) {
    return refuse("the chat it was made for is gone");
  }
  return true;
}

}  // namespace quorvo::chat
