// The contradiction statistics page: tab buttons show one dimension's section; a click
// on a heading sorts that table by its column, ascending first, then flipping.
(function () {
  'use strict';
  var buttons = Array.prototype.slice.call(document.querySelectorAll('.tabs button[data-tab]'));
  buttons.forEach(function (button) {
    button.addEventListener('click', function () {
      buttons.forEach(function (other) {
        var active = other === button;
        other.classList.toggle('active', active);
        other.setAttribute('aria-selected', active ? 'true' : 'false');
        var section = document.getElementById(other.getAttribute('data-tab'));
        if (section) section.hidden = !active;
      });
    });
  });
  Array.prototype.slice.call(document.querySelectorAll('table.stats')).forEach(function (table) {
    var headings = Array.prototype.slice.call(table.tHead.rows[0].cells);
    var state = { key: null, direction: null };
    headings.forEach(function (th, index) {
      th.addEventListener('click', function () {
        var direction = QuorviaSort.nextDirection(state, index, 'asc');
        var body = table.tBodies[0];
        var rows = QuorviaSort.sortItems(Array.prototype.slice.call(body.rows), function (row) {
          return row.cells[index] ? row.cells[index].textContent : '';
        }, direction, 'base');
        rows.forEach(function (row) { body.appendChild(row); });
        state = { key: index, direction: direction };
        headings.forEach(function (other) { other.classList.remove('sorted-asc', 'sorted-desc'); });
        th.classList.add(direction === 'desc' ? 'sorted-desc' : 'sorted-asc');
      });
    });
  });
})();
