// MD5, HMAC-MD5 and base64 against OpenSSL: the DDNS and Digest
// authentication paths should stay within reach of the library (0.7x). MD5
// is compared with OpenSSL's digest itself (MD5_Init/Update/Final, no EVP
// provider dispatch, which dominates at small sizes) and, for reference, with
// EVP; HMAC with an EVP_MAC whose digest parameter is set once, re-keyed per
// message as ours is; base64 with EVP_EncodeBlock, OpenSSL's plain encoder.
#include <benchmark/benchmark.h>

// The low-level digest calls are deprecated in OpenSSL 3, not gone.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/md5.h>

#include "oslayer/Base64.h"
#include "oslayer/MD5.h"

#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> Data(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = (uint8_t)(i * 131 + 7);
    return v;
}

const uint8_t s_abyKey[16] = {0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b,
                              0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b};

}  // namespace

// One digest in the MD5 family of the context type: ours (TMD5Context) or
// OpenSSL's low-level one (MD5_CTX); the calls are overloads on the context.
template <typename TCtx> void DigestOnce(const std::vector<uint8_t> &v, uint8_t *pbyOut)
{
    TCtx tCtx;
    MD5_Init(&tCtx);
    MD5_Update(&tCtx, v.data(), v.size());
    MD5_Final(pbyOut, &tCtx);
}

// Checks once that the family agrees with ours, then times it.
template <typename TCtx> void RunMD5(benchmark::State &state)
{
    std::vector<uint8_t> v = Data((size_t)state.range(0));
    uint8_t aby[MD5_DIGEST_SIZE], abyOurs[MD5_DIGEST_SIZE];
    DigestOnce<TMD5Context>(v, abyOurs);
    DigestOnce<TCtx>(v, aby);
    if (std::memcmp(aby, abyOurs, sizeof(abyOurs)) != 0) {
        state.SkipWithError("OpenSSL's MD5 does not match ours");
        return;
    }
    for (auto _ : state) {
        DigestOnce<TCtx>(v, aby);
        benchmark::DoNotOptimize(aby);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

static void BM_MD5(benchmark::State &state)
{
    RunMD5<TMD5Context>(state);
}
BENCHMARK(BM_MD5)->Arg(64)->Arg(1024)->Arg(65536);

static void BM_OpenSSL_EVP_MD5(benchmark::State &state)
{
    std::vector<uint8_t> v = Data((size_t)state.range(0));
    unsigned char aby[EVP_MAX_MD_SIZE];
    unsigned int uLen = 0;
    EVP_MD *pMd = EVP_MD_fetch(nullptr, "MD5", nullptr);
    EVP_MD_CTX *pCtx = EVP_MD_CTX_new();
    for (auto _ : state) {
        EVP_DigestInit_ex(pCtx, pMd, nullptr);
        EVP_DigestUpdate(pCtx, v.data(), v.size());
        EVP_DigestFinal_ex(pCtx, aby, &uLen);
        benchmark::DoNotOptimize(aby);
    }
    EVP_MD_CTX_free(pCtx);
    EVP_MD_free(pMd);
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenSSL_EVP_MD5)->Arg(64)->Arg(1024)->Arg(65536);

static void BM_OpenSSL_MD5(benchmark::State &state)
{
    RunMD5<MD5_CTX>(state);
}
BENCHMARK(BM_OpenSSL_MD5)->Arg(64)->Arg(1024)->Arg(65536);

static void BM_HMACMD5(benchmark::State &state)
{
    std::vector<uint8_t> v = Data((size_t)state.range(0));
    uint8_t aby[MD5_DIGEST_SIZE];
    for (auto _ : state) {
        HMACMD5_Calc(s_abyKey, sizeof(s_abyKey), v.data(), v.size(), aby);
        benchmark::DoNotOptimize(aby);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK(BM_HMACMD5)->Arg(64)->Arg(1024)->Arg(65536);

// OpenSSL's HMAC through one fetched MAC and context, its digest parameter
// set once. Re-keyed per message is the same work as HMACMD5_Calc, which
// takes the key on every call; keyed once (each message restarting from the
// stored pads) is what a caller keeping one key gets, a mode ours lacks.
static void RunOpenSSLHmacMD5(benchmark::State &state, bool bKeyedOnce)
{
    std::vector<uint8_t> v = Data((size_t)state.range(0));
    unsigned char aby[EVP_MAX_MD_SIZE];
    size_t sizOut = 0;
    EVP_MAC *pMac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX *pCtx = EVP_MAC_CTX_new(pMac);
    char szDigest[] = "MD5";
    OSSL_PARAM atParams[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, szDigest, 0),
        OSSL_PARAM_construct_end(),
    };
    // Both sides must compute the same MAC, or the comparison means nothing.
    uint8_t abyOurs[MD5_DIGEST_SIZE];
    HMACMD5_Calc(s_abyKey, sizeof(s_abyKey), v.data(), v.size(), abyOurs);
    if (EVP_MAC_CTX_set_params(pCtx, atParams) != 1 || EVP_MAC_init(pCtx, s_abyKey, sizeof(s_abyKey), nullptr) != 1 ||
        EVP_MAC_update(pCtx, v.data(), v.size()) != 1 || EVP_MAC_final(pCtx, aby, &sizOut, sizeof(aby)) != 1 ||
        sizOut != MD5_DIGEST_SIZE || std::memcmp(aby, abyOurs, sizOut) != 0) {
        state.SkipWithError("OpenSSL's HMAC-MD5 does not match ours");
    } else {
        for (auto _ : state) {
            if (bKeyedOnce)
                EVP_MAC_init(pCtx, nullptr, 0, nullptr);
            else
                EVP_MAC_init(pCtx, s_abyKey, sizeof(s_abyKey), nullptr);
            EVP_MAC_update(pCtx, v.data(), v.size());
            EVP_MAC_final(pCtx, aby, &sizOut, sizeof(aby));
            benchmark::DoNotOptimize(aby);
        }
        state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
    }
    EVP_MAC_CTX_free(pCtx);
    EVP_MAC_free(pMac);
}

static void BM_OpenSSL_HMAC_MD5(benchmark::State &state)
{
    RunOpenSSLHmacMD5(state, false);
}
BENCHMARK(BM_OpenSSL_HMAC_MD5)->Arg(64)->Arg(1024)->Arg(65536);

static void BM_OpenSSL_HMAC_MD5_KeyedOnce(benchmark::State &state)
{
    RunOpenSSLHmacMD5(state, true);
}
BENCHMARK(BM_OpenSSL_HMAC_MD5_KeyedOnce)->Arg(64)->Arg(1024)->Arg(65536);

static void BM_Base64_Encode(benchmark::State &state)
{
    std::vector<uint8_t> v = Data((size_t)state.range(0));
    std::vector<char> vOut(BASE64_ENCODED_LEN(v.size()) + 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Base64_Encode(v.data(), v.size(), vOut.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK(BM_Base64_Encode)->Arg(48)->Arg(3072)->Arg(49152);

static void BM_OpenSSL_EVP_EncodeBlock(benchmark::State &state)
{
    std::vector<uint8_t> v = Data((size_t)state.range(0));
    std::vector<unsigned char> vOut(BASE64_ENCODED_LEN(v.size()) + 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(EVP_EncodeBlock(vOut.data(), v.data(), (int)v.size()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenSSL_EVP_EncodeBlock)->Arg(48)->Arg(3072)->Arg(49152);
