// The shell service's page script: a click on a link that would open a new
// window with a web, mail or telephone address opens it with the desktop's
// default handler instead, and the page stays where it is.
(function () {
  "use strict";
  var bridge = window.__ORLENTA__;
  if (!bridge) return;
  var opened = /^(https?:\/\/|mailto:|tel:)/i;
  document.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0) return;
    var link = event.target && event.target.closest ? event.target.closest("a[href]") : null;
    if (!link || link.target !== "_blank" || !opened.test(link.href)) return;
    event.preventDefault();
    bridge.invoke("plugin:shell|open", { path: link.href }).catch(function (error) { console.error(error); });
  }, true);
})();
