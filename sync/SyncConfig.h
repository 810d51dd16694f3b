#pragma once
// The settings of synchronised playback and of the picture's crop, read from
// their keys' texts: SyncRole, SyncPort, SyncLeader, SyncBind and
// PlayerCrop. A text that cannot be read gives no value and a message that
// names the key.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class SyncRole { Alone, Leader, Follower };

inline constexpr int kDefaultSyncPort = 5020;

struct SyncAddress {
    std::string strHost;
    uint16_t nPort = 0;
};

// The part of the source picture to show, in source pixels off each edge.
struct VideoCropRect {
    int nLeft = 0, nTop = 0, nRight = 0, nBottom = 0;
    bool IsEmpty() const { return nLeft == 0 && nTop == 0 && nRight == 0 && nBottom == 0; }
    bool operator==(const VideoCropRect&) const = default;
};

// "leader" or "follower", in any case; "" (the key absent) is alone.
std::optional<SyncRole> ParseSyncRole(std::string_view text, std::string* pstrError = nullptr);
// "host:port" or "[v6 address]:port"; a missing port is kDefaultSyncPort.
std::optional<SyncAddress> ParseSyncLeader(std::string_view text, std::string* pstrError = nullptr);
// 0 (pick a free one) to 65535.
std::optional<uint16_t> ParseSyncPort(std::string_view text, std::string* pstrError = nullptr);
// The address a leader listens on: an IPv4 or IPv6 address (a scope as in
// fe80::1%eth0 allowed), no host name; given back trimmed.
std::optional<std::string> ParseSyncBind(std::string_view text, std::string* pstrError = nullptr);
// "left,top,right,bottom", whole numbers from 0 to 65535.
std::optional<VideoCropRect> ParseVideoCrop(std::string_view text, std::string* pstrError = nullptr);
std::string FormatVideoCrop(const VideoCropRect& crop);
