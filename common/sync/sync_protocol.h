// The requests and replies of the sync protocol: every message is one UTF-8 line ending in LF,
// trimmed of white space at both ends before it is read.
#pragma once

#include <chrono>
#include <string_view>

namespace qp::sync {

// What a trimmed request line asks for, tested in this order: "put_job" alone (exact case),
// "put_job " and a record (exact case), then "helo", "get_ids_timestamp", "get_ids" and "bye",
// each in any case; everything else is unknown.
enum class Request { BarePutJob, PutJob, Helo, GetIdsTimestamp, GetIds, Bye, Unknown };
Request classifyRequest(std::string_view strippedLine);

// The record of a PutJob line: what follows "put_job ".
std::string_view putJobRecord(std::string_view strippedLine);

// Lines as they travel, LF included.
inline constexpr std::string_view kGetIdsTimestampLine = "get_ids_timestamp\n";
inline constexpr std::string_view kGetIdsLine = "get_ids\n";
inline constexpr std::string_view kPutJobPrefix = "put_job ";
inline constexpr std::string_view kByeLine = "BYE\n";
inline constexpr std::string_view kOkayReply = "Okay\n";
inline constexpr std::string_view kErrorReply = "Error\n";
inline constexpr std::string_view kHeloReply = "quirePad Server\nProtocol: 1.01\n";
inline constexpr std::string_view kHuhReply = "huh?\n";
inline constexpr std::string_view kOkay = "Okay";  // a put_job reply, trimmed

// The DNS-SD service.
inline constexpr std::string_view kServiceType = "_quirepadserver._tcp.";
inline constexpr std::string_view kServiceDomain = "local.";
inline constexpr std::string_view kVersionKey = "qpsvers";
inline constexpr std::string_view kVersion = "1.01";

// How long each side waits: the server for every line and reply write, the client for every
// request write and reply.
inline constexpr std::chrono::seconds kServerTimeout{15};
inline constexpr std::chrono::seconds kClientTimeout{5};

}  // namespace qp::sync
