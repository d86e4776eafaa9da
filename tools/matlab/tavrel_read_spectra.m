function out = tavrel_read_spectra(path, name)
% TAVREL_READ_SPECTRA  Reads tavrel's spectrum file (spectra.h5).
%   spectra = tavrel_read_spectra(path)        a struct with one field per request
%   s       = tavrel_read_spectra(path, name)  that request alone
%   A request s has:
%     s.name, s.kind ('fields' or 'flux'), s.world ('layer', 'wire' or 'antenna')
%     s.frequencies          Hz, a column, in the order the request gave them
%     s.x, s.y, s.z          the box's cell positions (m): cell index times grid step
%     s.delta, s.delT        [delX delY delZ] (m) and the time step (s); s.steps, the steps summed
%     s.first, s.last        the box's first and last cell indices (x y z, from 0)
%   fields:
%     s.components           e.g. {'Ex', 'Hy'}
%     s.(C)                  component C, complex: nx-by-ny-by-nz-by-frequencies, s.Ey(i, j, k, f)
%     s.abs.(C)              its magnitude
%     s.units.(C), s.offset.(C), s.timeOffset.(C)
%     s.positions.(C).x, .y, .z   where C's samples lie: cell positions plus its Yee offset
%   flux:
%     s.plane, s.index, s.direction ('+z' ...), s.flux (a column, J s; J s/m in a 2-D world)
%     s.E1, s.E2, s.H1, s.H2  complex, n1-by-n2-by-frequencies over the plane's rectangle (its
%                            axes x, y, z in order, the plane's own left out), H brought to E's
%                            points; for a z plane Ex Ey Hx Hy, x plane Ey Ez Hy Hz, y plane
%                            Ez Ex Hz Hx; s.component.E1 ...
%                            name them ('Ex' ...), s.positions.E1 ... say where they lie
%   MATLAB reads everything with h5read and h5readatt. Octave, which has no HDF5 attribute reader,
%   reads the datasets with load; there s.world is '', s.delT and s.steps are NaN, kind and plane
%   come from the datasets and positions, and the grid step along an axis one cell wide from
%   another request with two cells along it or from spectra.xdmf beside the file (NaN without). Octave 7's load does not read a compound of
%   two doubles named r and i (it gives zeros): such complex values are left empty, with a
%   warning, and the magnitudes s.abs.(C) and the flux s.flux are what Octave has.
  if exist(path, 'file') ~= 2
    error('tavrel_read_spectra: cannot open %s: no such file', path);
  end
  f = fopen(path, 'r');
  signature = fread(f, 8, 'uint8=>uint8')';
  fclose(f);
  if ~isequal(signature, uint8([137 72 68 70 13 10 26 10]))
    error('tavrel_read_spectra: %s is not a spectrum file (not an HDF5 file)', path);
  end
  if exist('h5read') == 2 && exist('h5readatt') == 2
    found = read_with_h5(path);
  else
    found = read_with_load(path);
  end
  names = fieldnames(found);
  if isempty(names)
    error('tavrel_read_spectra: %s is not a spectrum file: it holds no request', path);
  end
  out = found;
  if nargin > 1
    if ~isfield(found, name)
      error('tavrel_read_spectra: %s has no request %s; its requests: %s', path, name, ...
            strjoin(names', ', '));
    end
    out = found.(name);
  end
end

% ------------------------------------------------------------------------------ MATLAB

function found = read_with_h5(path)
  format = as_text(h5readatt(path, '/', 'format'));
  if ~strcmp(format, 'tavrel spectra 1')
    error('tavrel_read_spectra: %s is not a spectrum file: its format is ''%s''', path, format);
  end
  info = h5info(path);
  found = struct();
  for g = 1:numel(info.Groups)
    group = info.Groups(g).Name;
    s = struct('name', group(2:end));
    s.kind = as_text(h5readatt(path, group, 'kind'));
    s.world = as_text(h5readatt(path, group, 'world'));
    s.frequencies = h5read(path, [group '/frequencies']);
    s.frequencies = s.frequencies(:);
    for axis = 'xyz'
      v = h5read(path, [group '/' axis]);
      s.(axis) = v(:);
    end
    s.delta = [h5readatt(path, group, 'delX'), h5readatt(path, group, 'delY'), ...
               h5readatt(path, group, 'delZ')];
    s.delT = h5readatt(path, group, 'delT');
    s.steps = double(h5readatt(path, group, 'steps'));
    s.first = double(h5readatt(path, group, 'first'))';
    s.last = double(h5readatt(path, group, 'last'))';
    inner = group;
    if strcmp(s.kind, 'fields')
      known = {'Ex', 'Ey', 'Ez', 'Hx', 'Hy', 'Hz'};
      listed = {};
      if ~isempty(info.Groups(g).Datasets)
        listed = {info.Groups(g).Datasets.Name};
      end
      s.components = known(ismember(known, listed));
      for c = 1:numel(s.components)
        C = s.components{c};
        where = [inner '/' C];
        s.(C) = as_complex(h5read(path, where));
        s.abs.(C) = abs(s.(C));
        s.units.(C) = as_text(h5readatt(path, where, 'units'));
        s.offset.(C) = double(h5readatt(path, where, 'offset'))';
        s.timeOffset.(C) = double(h5readatt(path, where, 'timeOffset'));
      end
    else
      s.plane = as_text(h5readatt(path, group, 'plane'));
      s.index = double(h5readatt(path, group, 'index'));
      s.direction = as_text(h5readatt(path, group, 'direction'));
      s.flux = h5read(path, [inner '/flux']);
      s.flux = s.flux(:);
      for key = {'E1', 'E2', 'H1', 'H2'}
        where = [inner '/' key{1}];
        s.(key{1}) = as_complex(h5read(path, where));
        s.component.(key{1}) = as_text(h5readatt(path, where, 'component'));
      end
    end
    found.(s.name) = finish(s);
  end
end

function v = as_complex(value)
  % h5read gives a compound of two doubles as a struct with a field per member (r, i).
  if isstruct(value)
    members = fieldnames(value);
    v = complex(double(value.(members{1})), double(value.(members{2})));
  else
    v = value;
  end
end

% ------------------------------------------------------------------------------ Octave

function found = read_with_load(path)
  raw = load('-hdf5', path);
  found = struct();
  names = fieldnames(raw);
  unread = {};
  for g = 1:numel(names)
    group = raw.(names{g});
    if ~isstruct(group) || ~all(isfield(group, {'frequencies', 'x', 'y', 'z'}))
      continue;
    end
    s = struct('name', names{g}, 'kind', '', 'world', '');
    s.frequencies = group.frequencies(:);
    for axis = 'xyz'
      s.(axis) = group.(axis)(:);
    end
    inner = group;
    s.kind = 'fields';
    if all(isfield(group, {'flux', 'E1', 'E2', 'H1', 'H2'}))
      s.kind = 'flux';
    end
    s.delta = grid_steps(path, s);
    s.delT = NaN;
    s.steps = NaN;
    if strcmp(s.kind, 'fields')
      known = {'Ex', 'Ey', 'Ez', 'Hx', 'Hy', 'Hz'};
      s.components = known(isfield(inner, known));
      for c = 1:numel(s.components)
        C = s.components{c};
        magnitude = [];
        if isfield(inner, [C '_abs'])
          magnitude = inner.([C '_abs']);
        end
        [s.(C), ok] = loaded_complex(inner.(C), magnitude);
        if ~ok
          unread{end + 1} = [s.name '/' C];
        end
        if isempty(magnitude)
          magnitude = abs(s.(C));
        end
        s.abs.(C) = magnitude;
        s.units.(C) = unit(C);
        s.offset.(C) = yee_offset(C);
        s.timeOffset.(C) = NaN;
      end
    else
      sizes = [numel(s.x), numel(s.y), numel(s.z)];
      flat = find(sizes == 1);
      if numel(flat) > 1
        flat = flat(flat ~= 2);  % a 2-D world's flux plane is an x or a z plane
      end
      s.plane = '';
      s.index = NaN;
      letters = 'xyz';
      if numel(flat) == 1
        s.plane = letters(flat);
      end
      s.direction = ['+' s.plane];
      s.flux = inner.flux(:);
      for key = {'E1', 'E2', 'H1', 'H2'}
        [s.(key{1}), ok] = loaded_complex(inner.(key{1}), s.flux);
        if ~ok
          unread{end + 1} = [s.name '/' key{1}];
        end
      end
      s.component = struct();
      if ~isempty(s.plane)
        % The two axes after the plane's, in cyclic order (z, x for a y plane).
        after = letters(mod([flat, flat + 1], 3) + 1);
        s.component = struct('E1', ['E' after(1)], 'E2', ['E' after(2)], ...
                             'H1', ['H' after(1)], 'H2', ['H' after(2)]);
      end
    end
    found.(s.name) = s;
  end
  if isempty(fieldnames(found))
    error(['tavrel_read_spectra: %s is not a spectrum file: no group holds frequencies, ' ...
           'x, y, z'], path);
  end
  % The worlds share the grid steps: an axis one cell wide in one request (a flux plane's own
  % axis, y of a 2-D world) takes its step from another request that has two cells along it.
  names = fieldnames(found);
  shared = NaN(1, 3);
  for g = 1:numel(names)
    d = found.(names{g}).delta;
    shared(~isfinite(shared)) = d(~isfinite(shared));
  end
  for g = 1:numel(names)
    s = found.(names{g});
    s.delta(~isfinite(s.delta)) = shared(~isfinite(s.delta));
    % An axis whose grid step is still unknown has its index only where its position is 0.
    s.first = round([s.x(1) / s.delta(1), s.y(1) / s.delta(2), s.z(1) / s.delta(3)]);
    s.first([s.x(1), s.y(1), s.z(1)] == 0) = 0;
    s.last = s.first + [numel(s.x), numel(s.y), numel(s.z)] - 1;
    if strcmp(s.kind, 'flux') && ~isempty(s.plane)
      s.index = s.first('xyz' == s.plane);
    end
    found.(names{g}) = finish(s);
  end
  if ~isempty(unread)
    warning('tavrel:spectra:complex', ['tavrel_read_spectra: Octave''s load cannot read the ' ...
            'complex values of %s (a compound of r and i): left empty; the magnitudes (s.abs) ' ...
            'and the flux are read'], strjoin(unread, ', '));
  end
end

function [v, ok] = loaded_complex(value, evidence)
  % What load gave for a complex dataset. Octave 7 reads a compound of two doubles that it does
  % not know (members r and i) as complex zeros; zeros are kept only when evidence (the
  % magnitudes, or the flux) says that the values are zero indeed.
  v = value;
  ok = any(value(:) ~= 0) || ~any(evidence(:) ~= 0);
  if ~ok
    v = [];
  end
end

% ------------------------------------------------------------------------------ both

function s = finish(s)
  % Shapes checked against the positions, and where each component's samples lie.
  count = numel(s.frequencies);
  if strcmp(s.kind, 'fields')
    n = [numel(s.x), numel(s.y), numel(s.z), count];
    for c = 1:numel(s.components)
      C = s.components{c};
      check_shape(s, C, s.abs.(C), n, 'nx ny nz frequencies');
      if ~isempty(s.(C))
        check_shape(s, C, s.(C), n, 'nx ny nz frequencies');
      end
      o = s.offset.(C);
      s.positions.(C) = struct('x', s.x + o(1) * s.delta(1), 'y', s.y + o(2) * s.delta(2), ...
                               'z', s.z + o(3) * s.delta(3));
    end
    return;
  end
  s.positions = struct();
  if isempty(s.plane)
    return;
  end
  normal = find('xyz' == s.plane);
  across = setdiff(1:3, normal);
  cells = {s.x, s.y, s.z};
  n = [numel(cells{across(1)}), numel(cells{across(2)}), count];
  % H2 lies at E1's points and H1 at E2's: the in-plane offset of each E component.
  at = struct('E1', 'E1', 'E2', 'E2', 'H1', 'E2', 'H2', 'E1');
  for key = {'E1', 'E2', 'H1', 'H2'}
    K = key{1};
    if ~isempty(s.(K))
      % Stored as the box, one cell deep along the plane's axis: the rectangle by frequency.
      check_shape(s, K, s.(K), [numel(s.x), numel(s.y), numel(s.z), count], ...
                  'nx ny nz frequencies');
      s.(K) = reshape(s.(K), n);
    end
    if isfield(s.component, at.(K))
      o = yee_offset(s.component.(at.(K)));
      s.positions.(K) = struct('x', s.x + o(1) * s.delta(1), 'y', s.y + o(2) * s.delta(2), ...
                               'z', s.z + o(3) * s.delta(3));
    end
  end
end

function check_shape(s, C, value, n, words)
  got = size(value);
  got(end + 1:numel(n)) = 1;
  if ~isequal(got(1:numel(n)), n)
    error('tavrel_read_spectra: request %s component %s is %s, not %s = %s', ...
          s.name, C, mat2str(got), words, mat2str(n));
  end
end

function u = unit(C)
  if C(1) == 'E'
    u = 'V s/m';
  else
    u = 'A s/m';
  end
end

function o = yee_offset(C)
  offsets = struct('Ex', [0.5 0 0], 'Ey', [0 0.5 0], 'Ez', [0 0 0.5], ...
                   'Hx', [0 0.5 0.5], 'Hy', [0.5 0 0.5], 'Hz', [0.5 0.5 0]);
  o = offsets.(C);
end

function d = grid_steps(path, s)
  % From the positions where an axis has two cells; else from the XDMF file's spacing.
  d = NaN(1, 3);
  cells = {s.x, s.y, s.z};
  for a = 1:3
    if numel(cells{a}) > 1
      d(a) = cells{a}(2) - cells{a}(1);
    end
  end
  if all(isfinite(d))
    return;
  end
  [folder, base] = fileparts(path);
  xdmf = fullfile(folder, [base '.xdmf']);
  if exist(xdmf, 'file') ~= 2
    return;
  end
  xml = fileread(xdmf);
  at = regexp(xml, ['<Grid[^>]*Name\s*=\s*"' s.name '"'], 'once');
  if isempty(at)
    return;
  end
  rest = xml(at:end);
  g = regexp(rest, 'ORIGIN_DXDYDZ', 'once');
  if isempty(g)
    return;
  end
  items = regexp(rest(g:end), '<DataItem[^>]*>([^<]*)</DataItem>', 'tokens');
  if numel(items) >= 2
    spacing = fliplr(sscanf(items{2}{1}, '%f')');  % the file gives dz dy dx
    if numel(spacing) == 3
      d(~isfinite(d)) = spacing(~isfinite(d));
    end
  end
end

function t = as_text(value)
  % An HDF5 string attribute as MATLAB returns it: char, string or cell.
  if iscell(value)
    value = value{1};
  end
  t = deblank(char(value));
  t = t(t ~= 0);
end
