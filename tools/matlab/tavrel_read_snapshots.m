function out = tavrel_read_snapshots(path, name)
% TAVREL_READ_SNAPSHOTS  Reads tavrel's field snapshot file (snapshots.h5).
%   snaps = tavrel_read_snapshots(path)        a struct with one field per series
%   s     = tavrel_read_snapshots(path, name)  that series alone
%   A series s has:
%     s.name, s.world ('layer', 'wire' or 'antenna'), s.components (e.g. {'Ex', 'Hy'})
%     s.steps, s.time        the frames' steps and times (s), column vectors
%     s.requested            the frames asked for: more than numel(s.steps) when the run
%                            stopped early or was killed, which wrote only the first ones
%     s.x, s.y, s.z          the box's cell positions (m): cell index times grid step
%     s.delta, s.delT        [delX delY delZ] (m) and the time step (s)
%     s.first, s.last        the box's first and last cell indices (x y z, from 0)
%     s.(C)                  component C: nx-by-ny-by-nz-by-frames, s.Ez(i, j, k, f)
%     s.units.(C), s.offset.(C)
%     s.positions.(C).x, .y, .z   where C's samples lie: cell positions plus its Yee offset
%   MATLAB reads everything with h5read and h5readatt. Octave, which has no HDF5 attribute
%   reader, reads the datasets with load; there s.world is '' and first, last are taken from
%   the positions, and a grid step along an axis one cell wide comes from snapshots.xdmf beside
%   the file (NaN without it).
  if exist(path, 'file') ~= 2
    error('tavrel_read_snapshots: cannot open %s: no such file', path);
  end
  f = fopen(path, 'r');
  signature = fread(f, 8, 'uint8=>uint8')';
  fclose(f);
  if ~isequal(signature, uint8([137 72 68 70 13 10 26 10]))
    error('tavrel_read_snapshots: %s is not a snapshot file (not an HDF5 file)', path);
  end
  if exist('h5read') == 2 && exist('h5readatt') == 2
    found = read_with_h5(path);
  else
    found = read_with_load(path);
  end
  names = fieldnames(found);
  if isempty(names)
    error('tavrel_read_snapshots: %s is not a snapshot file: it holds no series', path);
  end
  out = found;
  if nargin > 1
    if ~isfield(found, name)
      error('tavrel_read_snapshots: %s has no series %s; its series: %s', path, name, ...
            strjoin(names', ', '));
    end
    out = found.(name);
  end
end

function found = read_with_h5(path)
  format = as_text(h5readatt(path, '/', 'format'));
  if ~strcmp(format, 'tavrel snapshots 1')
    error('tavrel_read_snapshots: %s is not a snapshot file: its format is ''%s''', path, format);
  end
  info = h5info(path);
  found = struct();
  for g = 1:numel(info.Groups)
    group = info.Groups(g).Name;
    s = struct('name', group(2:end));
    s.world = as_text(h5readatt(path, group, 'world'));
    s.components = strsplit(strtrim(as_text(h5readatt(path, group, 'components'))), ' ');
    s.steps = double(h5read(path, [group '/steps']));
    s.time = h5read(path, [group '/time']);
    for axis = 'xyz'
      s.(axis) = h5read(path, [group '/' axis]);
      s.(axis) = s.(axis)(:);
    end
    s.steps = s.steps(:);
    s.time = s.time(:);
    s.delta = [h5readatt(path, group, 'delX'), h5readatt(path, group, 'delY'), ...
               h5readatt(path, group, 'delZ')];
    s.delT = h5readatt(path, group, 'delT');
    s.first = double(h5readatt(path, group, 'first'))';
    s.last = double(h5readatt(path, group, 'last'))';
    for key = {'every', 'start', 'stop'}
      s.(key{1}) = double(h5readatt(path, group, key{1}));
    end
    for c = 1:numel(s.components)
      C = s.components{c};
      s.(C) = h5read(path, [group '/' C]);
      s.units.(C) = as_text(h5readatt(path, [group '/' C], 'units'));
      s.offset.(C) = double(h5readatt(path, [group '/' C], 'offset'))';
    end
    written = [];
    if any(strcmp({info.Groups(g).Datasets.Name}, 'framesWritten'))
      written = h5read(path, [group '/framesWritten']);
    end
    found.(s.name) = finish(written_only(s, written));
  end
end

function found = read_with_load(path)
  raw = load('-hdf5', path);
  found = struct();
  names = fieldnames(raw);
  for g = 1:numel(names)
    group = raw.(names{g});
    if ~isstruct(group) || ~all(isfield(group, {'steps', 'time', 'x', 'y', 'z'}))
      continue;
    end
    s = struct('name', names{g}, 'world', '');
    known = {'Ex', 'Ey', 'Ez', 'Hx', 'Hy', 'Hz'};
    s.components = known(isfield(group, known));
    s.steps = double(group.steps(:));
    s.time = group.time(:);
    for axis = 'xyz'
      s.(axis) = group.(axis)(:);
    end
    s.delta = grid_steps(path, s);
    s.delT = NaN;
    if ~isempty(s.steps) && s.steps(1) > 0
      s.delT = s.time(1) / s.steps(1);
    end
    s.first = round([s.x(1) / s.delta(1), s.y(1) / s.delta(2), s.z(1) / s.delta(3)]);
    s.first(~isfinite(s.first)) = 0;
    s.last = s.first + [numel(s.x), numel(s.y), numel(s.z)] - 1;
    if numel(s.steps) > 1
      s.every = s.steps(2) - s.steps(1);
    else
      s.every = NaN;
    end
    s.start = s.steps(1);
    s.stop = NaN;  % the last step that may be written; only the attribute knows it
    for c = 1:numel(s.components)
      C = s.components{c};
      s.(C) = group.(C);
      s.units.(C) = unit(C);
      s.offset.(C) = yee_offset(C);
    end
    written = [];
    if isfield(group, 'framesWritten')
      written = group.framesWritten;
    end
    found.(s.name) = finish(written_only(s, written));
  end
  if isempty(fieldnames(found))
    error(['tavrel_read_snapshots: %s is not a snapshot file: no group holds steps, time, ' ...
           'x, y, z'], path);
  end
end

function s = written_only(s, written)
  % The first frames, as many as the series' count of frames written (all without one).
  s.requested = numel(s.steps);
  if isempty(written)
    return;
  end
  n = double(written(1));
  if numel(written) ~= 1 || n < 0 || n > s.requested || n ~= round(n)
    error('tavrel_read_snapshots: series %s lists %s frames written of its %d steps', ...
          s.name, mat2str(double(written(:))'), s.requested);
  end
  s.steps = s.steps(1:n);
  s.time = s.time(1:n);
  for c = 1:numel(s.components)
    C = s.components{c};
    v = s.(C);
    s.(C) = v(:, :, :, 1:n);
  end
end

function s = finish(s)
  % Where each component's samples lie, and its shape checked against the positions.
  n = [numel(s.x), numel(s.y), numel(s.z), numel(s.steps)];
  for c = 1:numel(s.components)
    C = s.components{c};
    got = size(s.(C));
    got(end + 1:4) = 1;
    if ~isequal(got(1:4), n)
      error('tavrel_read_snapshots: series %s component %s is %s, not nx ny nz frames = %s', ...
            s.name, C, mat2str(got), mat2str(n));
    end
    o = s.offset.(C);
    s.positions.(C) = struct('x', s.x + o(1) * s.delta(1), 'y', s.y + o(2) * s.delta(2), ...
                             'z', s.z + o(3) * s.delta(3));
  end
end

function u = unit(C)
  if C(1) == 'E'
    u = 'V/m';
  else
    u = 'A/m';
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
  spacing = xdmf_spacing(fileread(xdmf), s.name);
  if numel(spacing) == 3
    spacing = fliplr(spacing);  % the file gives dz dy dx
    d(~isfinite(d)) = spacing(~isfinite(d));
  end
end

function spacing = xdmf_spacing(xml, name)
  % The second DataItem of the first ORIGIN_DXDYDZ geometry after the series' collection.
  spacing = [];
  at = regexp(xml, ['<Grid[^>]*Name\s*=\s*"' name '"'], 'once');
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
    spacing = sscanf(items{2}{1}, '%f')';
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
