// Network sources: what their failures mean, in words a user can act on.
// FFmpeg reports most of them as errno texts ("Input/output error" for every
// TLS refusal and an unknown host, "Immediate exit requested" for a time-out)
// and writes the reason only to its log, which the library does not read. So
// a failed open is looked at again from here: was the time up, does the host
// resolve, does TLS work without verification.
#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

#include "core/core.h"
#include "info/info.h"

namespace {

bool has_prefix(const char *s, const char *prefix) { return strncasecmp(s, prefix, std::strlen(prefix)) == 0; }

struct Where {
  char host[256] = "";
  int port = -1;
  bool https = false;
};

Where where_of(const char *url) {
  Where w;
  char proto[16], auth[256], path[8];
  av_url_split(proto, sizeof proto, auth, sizeof auth, w.host, sizeof w.host, &w.port, path, sizeof path, url);
  w.https = strcasecmp(proto, "https") == 0;
  if (w.port < 0) w.port = w.https ? 443 : strcasecmp(proto, "http") == 0 ? 80 : -1;
  return w;
}

bool resolves(const char *host) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *res = nullptr;
  const int r = getaddrinfo(host, nullptr, &hints, &res);
  if (res) freeaddrinfo(res);
  return r == 0;
}

// The looks at the server after a failed open are bounded by their own
// deadline.
struct Deadline {
  int64_t until_ns;
};

int deadline_passed(void *opaque) { return orvi_now_ns() > static_cast<const Deadline *>(opaque)->until_ns; }

// A TLS connection to the server, with or without verifying its
// certificate: 0 or FFmpeg's error.
int try_tls(const Where &w, const orvi_cfg *cfg, bool verify) {
  char url[320];
  orvi_snprintf(url, sizeof url, "tls://%s:%d", w.host, w.port);
  Deadline d{orvi_now_ns() + 5000000000LL};
  const AVIOInterruptCB cb{deadline_passed, &d};
  AVDictionary *opts = nullptr;
  av_dict_set(&opts, "tls_verify", verify ? "1" : "0", 0);
  if (cfg->ca_file[0]) av_dict_set(&opts, "ca_file", cfg->ca_file, 0);
  AVIOContext *io = nullptr;
  const int r = avio_open2(&io, url, AVIO_FLAG_READ, &cb, &opts);
  av_dict_free(&opts);
  if (io) avio_closep(&io);
  return r;
}

}  // namespace

bool orvi_net_url(const char *url) {
  return url && (has_prefix(url, "http://") || has_prefix(url, "https://") || has_prefix(url, "rtsp://") ||
                 has_prefix(url, "rtmp://") || has_prefix(url, "mms://"));
}

bool orvi_net_open_message(const char *url, int averr, int timed_out_ms, const orvi_cfg *cfg, char *out,
                           size_t n) {
  if (!orvi_net_url(url)) return false;
  const Where w = where_of(url);
  const char *host = w.host[0] ? w.host : "the server";
  if (timed_out_ms > 0) {
    orvi_snprintf(out, n, "timed out after %d ms waiting for %s:%d (open_timeout_ms)", timed_out_ms, host, w.port);
    return true;
  }
  switch (averr) {
    case AVERROR_HTTP_BAD_REQUEST:
      orvi_snprintf(out, n, "HTTP 400 Bad Request from %s", host);
      return true;
    case AVERROR_HTTP_UNAUTHORIZED:
      orvi_snprintf(out, n, "HTTP 401 Unauthorized from %s", host);
      return true;
    case AVERROR_HTTP_FORBIDDEN:
      orvi_snprintf(out, n, "HTTP 403 Forbidden from %s", host);
      return true;
    case AVERROR_HTTP_NOT_FOUND:
      orvi_snprintf(out, n, "HTTP 404 Not Found from %s", host);
      return true;
    case AVERROR_HTTP_OTHER_4XX:
      orvi_snprintf(out, n, "HTTP 4xx client error from %s", host);
      return true;
    case AVERROR_HTTP_SERVER_ERROR:
      orvi_snprintf(out, n, "HTTP 5xx server error from %s", host);
      return true;
    case AVERROR(ECONNREFUSED):
      orvi_snprintf(out, n, "connection refused by %s:%d", host, w.port);
      return true;
    case AVERROR(ETIMEDOUT):
      orvi_snprintf(out, n, "connection to %s:%d timed out", host, w.port);
      return true;
    case AVERROR_EOF:
      orvi_snprintf(out, n, "%s:%d closed the connection without an answer", host, w.port);
      return true;
    default:
      break;
  }
  if (averr != AVERROR(EIO)) return false;
  if (w.host[0] && !resolves(w.host)) {
    orvi_snprintf(out, n, "cannot resolve the host name %s", w.host);
    return true;
  }
  if (!w.https || w.port < 0) return false;
  // TLS fails the same way for every reason: try it without verifying.
  const int plain = try_tls(w, cfg, false);
  if (plain == AVERROR(ECONNREFUSED)) {
    orvi_snprintf(out, n, "connection refused by %s:%d", host, w.port);
  } else if (plain < 0) {
    orvi_snprintf(out, n, "TLS handshake with %s:%d failed (not a TLS server?)", host, w.port);
  } else if (cfg->tls_verify) {
    // FFmpeg says no more than that verification failed: the chain or the
    // name.
    orvi_snprintf(out, n,
                  "TLS: the certificate of %s is not trusted (no CA in %s signs it) or not issued for that "
                  "name (tls_verify false skips the check)",
                  host, cfg->ca_file[0] ? cfg->ca_file : "the system's bundle");
  } else {
    return false;
  }
  return true;
}
