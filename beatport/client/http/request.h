#pragma once
// One HTTP request of the client library: a URL (absolute https, relative to the API base URL, or
// "<@base>/..." relative to the API's origin), a method, query pairs, extra headers, a form or a
// JSON body. Every text is the request's own copy.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace beatport {

enum class HttpMethod : std::int32_t { Get = 0, Post = 1, Patch = 3, Delete = 4 };

using NameValueList = std::vector<std::pair<std::string, std::string>>;

struct request {
  explicit request(std::string url);

  // A JSON body, sent by POST (when there is no post body), PATCH and DELETE.
  void setBody(std::string text) { body = std::move(text); }
  // A JSON body that makes the request a POST.
  void setPostBody(std::string text) {
    postBody = std::move(text);
    method = HttpMethod::Post;
  }
  void addQuery(std::string name, std::string value) { query.emplace_back(std::move(name), std::move(value)); }
  void addHeader(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }
  void addForm(std::string name, std::string value) { form.emplace_back(std::move(name), std::move(value)); }

  // The value of a form field, when the form has it.
  std::optional<std::string> formValue(const std::string& name) const;

  // A copy, on another URL when one is given.
  std::unique_ptr<request> clone(std::optional<std::string> newUrl = std::nullopt) const;

  std::string url;
  HttpMethod method = HttpMethod::Get;
  NameValueList query;
  NameValueList headers;
  NameValueList form;
  std::optional<std::string> postBody;
  std::optional<std::string> body;
  // A 401 answer to this request never starts a token refresh.
  bool noRefresh = false;
  // A redirect to another origin is refused rather than followed: token requests carry
  // credentials in their form, which a 307 or 308 would post again.
  bool stayOnOrigin = false;
};

// Percent-encoding of query and form values: letters, digits and "-._~" stay, every other byte
// becomes "%" and two upper-case hexadecimal digits.
std::string percentEncode(std::string_view text);
// Pairs as "name=value" joined with "&", both sides encoded.
std::string encodePairs(const NameValueList& pairs);

}  // namespace beatport
