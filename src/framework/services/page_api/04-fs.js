// window.orlenta.fs: files inside the folders the program allows. Every
// function takes the path and an object of further arguments, passed on as
// they are to the file service's command of that name.
(function () {
  "use strict";
  var api = window.orlenta;
  if (!api) return;
  var commands = {
    copyFile: "copy_file", create: "create", exists: "exists", fstat: "fstat", ftruncate: "ftruncate",
    lstat: "lstat", mkdir: "mkdir", open: "open", read: "read", readDir: "read_dir", readFile: "read_file",
    readTextFile: "read_text_file", readTextFileLines: "read_text_file_lines",
    readTextFileLinesNext: "read_text_file_lines_next", remove: "remove", rename: "rename",
    seek: "seek", stat: "stat", truncate: "truncate", watch: "watch", unwatch: "unwatch", write: "write",
    writeFile: "write_file", writeTextFile: "write_text_file"
  };
  // read and readFile answer a Uint8Array, whatever form the answer came in
  // (a mock handler may answer an array of numbers).
  var answersBytes = { read: true, readFile: true };
  function bytes(value) { return value instanceof Uint8Array ? value : Uint8Array.from(value || []); }
  var fs = {};
  Object.keys(commands).forEach(function (name) {
    fs[name] = function (path, args) {
      var all = Object.assign({}, args || {});
      if (path !== undefined) all.path = path;
      var answer = api.core.invoke("plugin:fs|" + commands[name], all);
      return answersBytes[name] ? answer.then(bytes) : answer;
    };
  });
  Object.defineProperty(api, "fs", { enumerable: true, value: Object.freeze(fs) });
})();
