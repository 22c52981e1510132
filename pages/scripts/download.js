// Saving a file from a local page: the browser downloads an object URL through a
// temporary link; the URL is released a minute later, since some browsers read it only
// after the click has returned.
var QuorviaDownload = (function () {
  'use strict';
  function saveBlob(name, blob) {
    var url = URL.createObjectURL(blob);
    var link = document.createElement('a');
    link.href = url;
    link.download = name;
    document.body.appendChild(link);
    link.click();
    document.body.removeChild(link);
    window.setTimeout(function () { URL.revokeObjectURL(url); }, 60000);
  }
  return { saveBlob: saveBlob };
})();
