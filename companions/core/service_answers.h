#pragma once

// What the core's routes share: the largest bodies they take and the way they answer.

#include <QJsonObject>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "request_head.h"

// The largest request body of any route but the settings', and the settings'.
inline constexpr size_t kLargestBody = size_t{4} * 1024;
inline constexpr size_t kLargestSettingsBody = size_t{64} * 1024;

// Answers with status and body as compact JSON.
void answer(Response& response, int status, const QJsonObject& body);
// Answers with body, of the media type given.
void setContent(Response& response, std::string body, std::string_view type);
// An error answer: a short English reason for people and a stable key for the page.
void refuse(Response& response, int status, const char* reason, const char* error);
// The body when it is one JSON object; none otherwise.
std::optional<QJsonObject> jsonObject(std::string_view body);
