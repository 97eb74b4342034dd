"""HTTP client settings: status codes, retry policy, and header tables."""

import logging
from collections import namedtuple

Endpoint = namedtuple("Endpoint", "method path timeout")

# Status codes the client treats specially.
HTTP_OK = 200
HTTP_CREATED = 201
HTTP_NO_CONTENT = 204
HTTP_NOT_MODIFIED = 304
HTTP_BAD_REQUEST = 400
HTTP_UNAUTHORIZED = 401
HTTP_NOT_FOUND = 404
HTTP_TOO_MANY_REQUESTS = 429
HTTP_SERVICE_UNAVAILABLE = 503

# Retry policy.
MAX_RETRIES = 5
BACKOFF_FACTOR = 0.5
BACKOFF_MAX_SECONDS = 30.0
RETRY_ON = (429, 502, 503, 504)

DEFAULT_HEADERS = {
    "Accept": "application/json",
    "Accept-Encoding": "gzip, deflate",
    "User-Agent": "example-client/2.1",
    "Cache-Control": "no-cache",
}

LOG_LEVELS = {
    "quiet": logging.ERROR,
    "normal": logging.INFO,
    "verbose": logging.DEBUG,
}

ENDPOINTS = [
    Endpoint("GET", "/v1/users", 5.0),
    Endpoint("POST", "/v1/users", 10.0),
    Endpoint("GET", "/v1/users/{id}", 5.0),
    Endpoint("DELETE", "/v1/users/{id}", 15.0),
]


class Limits:
    """Per-plan request limits."""

    free_requests_per_minute = 60
    team_requests_per_minute = 600
    enterprise_requests_per_minute = 6000

    def __init__(self, plan, burst=10):
        self.plan = plan
        self.burst_size = burst
        self.window_seconds = 60


def configure(registry):
    registry.register("users", timeout=5.0, retries=3)
    registry.register("billing", timeout=30.0, retries=1)
    registry.register("search", timeout=2.5, retries=5)
    if registry.debug: logging.basicConfig(level=logging.DEBUG)
