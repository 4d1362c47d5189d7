// An HTTPS server on 127.0.0.1 for the HTTP client's tests, speaking HTTP/2
// and HTTP/1.1, with a certificate of an authority it makes with openssl in
// the folder it is given (the authority's certificate is ca.pem there).
// Prints {"port": N} once it listens and ends when its standard input does.
//
// Every answer is a head naming the request's version (x-http-version) and
// 5,000 bytes of a body without a length, cut before its end: over HTTP/2
// the stream is reset with the code the path names ("/reset/NO_ERROR",
// "/reset/INTERNAL_ERROR"), over HTTP/1.1 the connection closes.
'use strict';
const {execFileSync} = require('child_process');
const fs = require('fs');
const http2 = require('http2');
const path = require('path');

const folder = process.argv[2];
const file = (name) => path.join(folder, name);
const openssl = (...args) => execFileSync('openssl', args, {stdio: 'pipe'});
const key = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes'];
openssl('req', '-x509', ...key, '-keyout', file('ca.key'), '-out', file('ca.pem'), '-days', '1', '-subj',
        '/CN=HTTP client test authority');
openssl('req', ...key, '-keyout', file('server.key'), '-out', file('server.csr'), '-subj', '/CN=127.0.0.1');
fs.writeFileSync(file('server.ext'), 'subjectAltName=IP:127.0.0.1\n');
openssl('x509', '-req', '-in', file('server.csr'), '-CA', file('ca.pem'), '-CAkey', file('ca.key'),
        '-CAcreateserial', '-days', '1', '-extfile', file('server.ext'), '-out', file('server.pem'));

const body = Buffer.alloc(5000, 'x');
const server = http2.createSecureServer(
    {key: fs.readFileSync(file('server.key')), cert: fs.readFileSync(file('server.pem')), allowHTTP1: true},
    (request, response) => {
      const version = {'x-http-version': request.httpVersion};
      if (request.httpVersion !== '2.0') {
        response.writeHead(200, version);
        response.write(body, () => response.socket.destroy());
        return;
      }
      const code = http2.constants['NGHTTP2_' + request.url.split('/')[2]];
      const stream = request.stream;
      // Waiting for trailers keeps the stream open: otherwise the close below
      // ends it (END_STREAM) before the reset, and the body is whole.
      stream.respond({':status': 200, ...version}, {waitForTrailers: true});
      stream.write(body, () => stream.close(code));
    });
server.listen(0, '127.0.0.1', () => console.log(JSON.stringify({port: server.address().port})));
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
