# OpenSSL is the yardstick of the digest and base64 benchmarks.
find_package(OpenSSL REQUIRED)
list(APPEND NX_BENCH_LIBS OpenSSL::Crypto)
