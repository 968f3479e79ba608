// The TLS library (libssl with libcrypto) is loaded on first use, not at
// start-up: the commands that never speak TLS (most of them) do not pay for
// mapping and relocating it. Every OpenSSL function the program calls is
// defined here with the header's own prototype (the compiler checks each
// against it) and forwards to the library's, looked up once. A function the
// program starts to call and that is missing here fails the link.
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <string>

#include "platform/lazy_library.hpp"

#ifndef OPENSSL_SHLIB_VERSION
#error "the OpenSSL headers do not name their library version"
#endif

namespace vornel::tls_library {
namespace {

// Every forwarder in this file gets its address here, so they all share the one library object
// that the first call builds. The static is initialised once even when several threads make their
// first call together; the others wait until it is built. The file name carries the library
// version of the headers compiled against: with OPENSSL_SHLIB_VERSION equal to 3 it is
// libssl.so.3. That keeps the prototypes and constants taken from the headers in step with the
// library that is loaded, so do not replace it with an unversioned name.
void* symbol(const char* name) {
  // Never destroyed: a forwarder may look its function up while the program exits.
  static LazyLibrary& library = *new LazyLibrary("libssl.so." + std::to_string(OPENSSL_SHLIB_VERSION), "TLS");
  // Names that belong to libcrypto (BIO_read, EVP_PKEY_free, X509_free) take this same route as
  // the libssl ones, although only libssl is named above. libssl itself depends on libcrypto, and
  // the dynamic linker's lookup through a library handle covers that library's dependencies too.
  // The result is an untyped address: nothing here knows the function's signature, so the cast in
  // the forwarder is what gives it one, and the name has to be spelled exactly as the library
  // exports it.
  return library.symbol(name);
}

}  // namespace
}  // namespace vornel::tls_library

// Defines one function under its C name and passes the call on. `params` and `args` each come with
// their own parentheses, so their commas stay inside one macro argument, and `ret(*) params` then
// spells the matching pointer type. `real` is a static of each forwarder: the first call does the
// lookup, thread-safely, and later calls go straight through the pointer. The compiler compares
// ret and params with the header but not the order of `args`; swapping two of the same type, such
// as rbio and wbio, would still compile. Returning a void call is legal C++, so void functions
// need no second macro.
#define VORNEL_TLS_FORWARD(ret, name, params, args)                                              \
  extern "C" ret name params {                                                                   \
    static const auto real = reinterpret_cast<ret(*) params>(::vornel::tls_library::symbol(#name)); \
    return real args;                                                                            \
  }

// The entries are kept in byte order of their names, capitals before small letters, which makes a
// missing one easy to spot. Some are never written out by callers: header macros expand to them,
// as OPENSSL_free does to CRYPTO_free and SSL_set_tlsext_host_name to SSL_ctrl. A new entry copies
// the header's prototype and repeats the parameter names in the same order; a function without
// parameters takes (void) and (). Variadic functions do not fit this macro, because their extra
// arguments have no names to pass on. Ownership and return values are exactly the library's, as a
// forwarder adds nothing of its own.
VORNEL_TLS_FORWARD(long, BIO_ctrl, (BIO * b, int cmd, long larg, void* parg), (b, cmd, larg, parg))
VORNEL_TLS_FORWARD(size_t, BIO_ctrl_pending, (BIO * b), (b))
VORNEL_TLS_FORWARD(int, BIO_free, (BIO * a), (a))
VORNEL_TLS_FORWARD(int, BIO_new_bio_pair, (BIO * *bio1, size_t writebuf1, BIO** bio2, size_t writebuf2),
                   (bio1, writebuf1, bio2, writebuf2))
VORNEL_TLS_FORWARD(int, BIO_read, (BIO * b, void* data, int dlen), (b, data, dlen))
VORNEL_TLS_FORWARD(int, BIO_write, (BIO * b, const void* data, int dlen), (b, data, dlen))
VORNEL_TLS_FORWARD(void, CRYPTO_free, (void* ptr, const char* file, int line), (ptr, file, line))
VORNEL_TLS_FORWARD(void, ERR_clear_error, (void), ())
VORNEL_TLS_FORWARD(void, ERR_error_string_n, (unsigned long e, char* buf, size_t len), (e, buf, len))
VORNEL_TLS_FORWARD(unsigned long, ERR_get_error, (void), ())
VORNEL_TLS_FORWARD(const char*, ERR_lib_error_string, (unsigned long e), (e))
VORNEL_TLS_FORWARD(const char*, ERR_reason_error_string, (unsigned long e), (e))
VORNEL_TLS_FORWARD(void, EVP_PKEY_free, (EVP_PKEY * pkey), (pkey))
VORNEL_TLS_FORWARD(int, SSL_CTX_check_private_key, (const SSL_CTX* ctx), (ctx))
VORNEL_TLS_FORWARD(long, SSL_CTX_ctrl, (SSL_CTX * ctx, int cmd, long larg, void* parg), (ctx, cmd, larg, parg))
VORNEL_TLS_FORWARD(void, SSL_CTX_free, (SSL_CTX * ctx), (ctx))
VORNEL_TLS_FORWARD(void*, SSL_CTX_get_default_passwd_cb_userdata, (SSL_CTX * ctx), (ctx))
VORNEL_TLS_FORWARD(void*, SSL_CTX_get_ex_data, (const SSL_CTX* ssl, int idx), (ssl, idx))
VORNEL_TLS_FORWARD(SSL_verify_cb, SSL_CTX_get_verify_callback, (const SSL_CTX* ctx), (ctx))
VORNEL_TLS_FORWARD(int, SSL_CTX_load_verify_locations, (SSL_CTX * ctx, const char* CAfile, const char* CApath),
                   (ctx, CAfile, CApath))
VORNEL_TLS_FORWARD(SSL_CTX*, SSL_CTX_new, (const SSL_METHOD* meth), (meth))
VORNEL_TLS_FORWARD(void, SSL_CTX_set_alpn_select_cb, (SSL_CTX * ctx, SSL_CTX_alpn_select_cb_func cb, void* arg),
                   (ctx, cb, arg))
VORNEL_TLS_FORWARD(void, SSL_CTX_set_default_passwd_cb_userdata, (SSL_CTX * ctx, void* u), (ctx, u))
VORNEL_TLS_FORWARD(int, SSL_CTX_set_default_verify_paths, (SSL_CTX * ctx), (ctx))
VORNEL_TLS_FORWARD(int, SSL_CTX_set_ex_data, (SSL_CTX * ssl, int idx, void* data), (ssl, idx, data))
VORNEL_TLS_FORWARD(uint64_t, SSL_CTX_set_options, (SSL_CTX * ctx, uint64_t op), (ctx, op))
VORNEL_TLS_FORWARD(void, SSL_CTX_set_verify, (SSL_CTX * ctx, int mode, SSL_verify_cb callback), (ctx, mode, callback))
VORNEL_TLS_FORWARD(int, SSL_CTX_up_ref, (SSL_CTX * ctx), (ctx))
VORNEL_TLS_FORWARD(int, SSL_CTX_use_PrivateKey, (SSL_CTX * ctx, EVP_PKEY* pkey), (ctx, pkey))
VORNEL_TLS_FORWARD(int, SSL_CTX_use_certificate, (SSL_CTX * ctx, X509* x), (ctx, x))
VORNEL_TLS_FORWARD(int, SSL_accept, (SSL * ssl), (ssl))
VORNEL_TLS_FORWARD(int, SSL_connect, (SSL * ssl), (ssl))
VORNEL_TLS_FORWARD(long, SSL_ctrl, (SSL * ssl, int cmd, long larg, void* parg), (ssl, cmd, larg, parg))
VORNEL_TLS_FORWARD(void, SSL_free, (SSL * ssl), (ssl))
VORNEL_TLS_FORWARD(void, SSL_get0_alpn_selected, (const SSL* ssl, const unsigned char** data, unsigned int* len),
                   (ssl, data, len))
VORNEL_TLS_FORWARD(X509_VERIFY_PARAM*, SSL_get0_param, (SSL * ssl), (ssl))
VORNEL_TLS_FORWARD(int, SSL_get_error, (const SSL* s, int ret_code), (s, ret_code))
VORNEL_TLS_FORWARD(void*, SSL_get_ex_data, (const SSL* ssl, int idx), (ssl, idx))
VORNEL_TLS_FORWARD(int, SSL_get_ex_data_X509_STORE_CTX_idx, (void), ())
VORNEL_TLS_FORWARD(int, SSL_get_shutdown, (const SSL* ssl), (ssl))
VORNEL_TLS_FORWARD(int, SSL_get_verify_mode, (const SSL* s), (s))
VORNEL_TLS_FORWARD(long, SSL_get_verify_result, (const SSL* ssl), (ssl))
VORNEL_TLS_FORWARD(SSL*, SSL_new, (SSL_CTX * ctx), (ctx))
VORNEL_TLS_FORWARD(int, SSL_read, (SSL * ssl, void* buf, int num), (ssl, buf, num))
VORNEL_TLS_FORWARD(int, SSL_select_next_proto,
                   (unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned int inlen,
                    const unsigned char* client, unsigned int client_len),
                   (out, outlen, in, inlen, client, client_len))
VORNEL_TLS_FORWARD(int, SSL_set1_host, (SSL * s, const char* hostname), (s, hostname))
VORNEL_TLS_FORWARD(void, SSL_set_bio, (SSL * s, BIO* rbio, BIO* wbio), (s, rbio, wbio))
VORNEL_TLS_FORWARD(int, SSL_set_ex_data, (SSL * ssl, int idx, void* data), (ssl, idx, data))
VORNEL_TLS_FORWARD(void, SSL_set_verify, (SSL * s, int mode, SSL_verify_cb callback), (s, mode, callback))
VORNEL_TLS_FORWARD(int, SSL_shutdown, (SSL * s), (s))
VORNEL_TLS_FORWARD(int, SSL_write, (SSL * ssl, const void* buf, int num), (ssl, buf, num))
VORNEL_TLS_FORWARD(const SSL_METHOD*, TLS_client_method, (void), ())
VORNEL_TLS_FORWARD(const SSL_METHOD*, TLS_method, (void), ())
VORNEL_TLS_FORWARD(const SSL_METHOD*, TLS_server_method, (void), ())
VORNEL_TLS_FORWARD(X509*, X509_STORE_CTX_get_current_cert, (const X509_STORE_CTX* ctx), (ctx))
VORNEL_TLS_FORWARD(int, X509_STORE_CTX_get_error_depth, (const X509_STORE_CTX* ctx), (ctx))
VORNEL_TLS_FORWARD(void*, X509_STORE_CTX_get_ex_data, (const X509_STORE_CTX* ctx, int idx), (ctx, idx))
VORNEL_TLS_FORWARD(int, X509_VERIFY_PARAM_set1_ip_asc, (X509_VERIFY_PARAM * param, const char* ipasc), (param, ipasc))
VORNEL_TLS_FORWARD(int, X509_check_host, (X509 * x, const char* chk, size_t chklen, unsigned int flags, char** peername),
                   (x, chk, chklen, flags, peername))
VORNEL_TLS_FORWARD(int, X509_check_ip_asc, (X509 * x, const char* ipasc, unsigned int flags), (x, ipasc, flags))
VORNEL_TLS_FORWARD(void, X509_free, (X509 * a), (a))
VORNEL_TLS_FORWARD(const char*, X509_verify_cert_error_string, (long n), (n))
VORNEL_TLS_FORWARD(EVP_PKEY*, d2i_AutoPrivateKey, (EVP_PKEY * *a, const unsigned char** pp, long length), (a, pp, length))
VORNEL_TLS_FORWARD(EVP_PKEY*, d2i_PrivateKey, (int type, EVP_PKEY** a, const unsigned char** pp, long length),
                   (type, a, pp, length))
VORNEL_TLS_FORWARD(X509*, d2i_X509, (X509 * *a, const unsigned char** in, long len), (a, in, len))
